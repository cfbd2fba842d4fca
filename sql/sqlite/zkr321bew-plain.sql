-- The booking table as an installation may have declared it on SQLite: the
-- key columns plain TEXT with the default collation, and the five-column
-- index. The program works on this declaration as on zkr321bew.sql; the
-- tests and benchmarks run on both.
PRAGMA journal_mode=WAL;

CREATE TABLE Zkr321Bew (
  BewTID TEXT,
  BewLID TEXT,
  BewIDN TEXT,
  BewSto TEXT,
  BewDtm TEXT,
  BewUhr TEXT,
  BewLfn TEXT,
  BewArt TEXT,
  BewTas TEXT,
  BewEra TEXT,
  BewKze TEXT,
  BewBer TEXT,
  BewErq TEXT,
  BewKst TEXT,
  BewQua TEXT,
  BewSrc TEXT,
  BewRes TEXT,
  BewUkz INTEGER,
  BewUdt TEXT,
  BewDat TEXT
);

CREATE INDEX Zkr321Bew_Key ON Zkr321Bew (BewIDN, BewSto, BewDtm, BewUhr, BewLfn);
