-- The booking table of an installation on SQLite.
--
-- Dates are texts "YYYY-MM-DD HH:MM:SS"; BewUdt, the transfer time, also
-- carries microseconds "YYYY-MM-DD HH:MM:SS.ffffff". The key texts compare
-- like blank-padded CHAR columns (COLLATE RTRIM): a row stored with trailing
-- blanks is found again by its trimmed text, and the index below serves that
-- comparison. WAL mode lets the export read its snapshot while it marks rows.
PRAGMA journal_mode=WAL;

CREATE TABLE Zkr321Bew (
  BewTID TEXT,
  BewLID TEXT,
  BewIDN TEXT COLLATE RTRIM,
  BewSto TEXT COLLATE RTRIM,
  BewDtm TEXT,
  BewUhr TEXT,
  BewLfn TEXT COLLATE RTRIM,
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

-- What every run asks for, served without reading the whole table: the
-- pending bookings in the cursor's order (a partial index whose condition is
-- the cursor's own; a mark takes its row out of it), and the bookings by the
-- age the purge compares (a mark leaves that index alone).
CREATE INDEX Zkr321Bew_Pending ON Zkr321Bew (BewIDN COLLATE RTRIM, BewDtm, BewUhr, BewLfn COLLATE RTRIM)
  WHERE (BewUkz<>4 OR BewUkz IS NULL) AND BewIDN<>' ' COLLATE RTRIM;
CREATE INDEX Zkr321Bew_Purge ON Zkr321Bew (nullif(BewDat,''));
