-- The booking table on Oracle, as the reference for the other declarations.
-- The installation owns it; the program never creates it. The statements
-- the program sends name it KELDOMAR.Zkr321Bew. Text columns hold one
-- character less than the program's host buffers; an empty text is NULL.
CREATE TABLE KELDOMAR.Zkr321Bew (
  BewTID VARCHAR2(255),
  BewLID VARCHAR2(5),
  BewIDN VARCHAR2(50),
  BewSto VARCHAR2(8),
  BewDtm DATE,
  BewUhr DATE,
  BewLfn VARCHAR2(3),
  BewArt VARCHAR2(3),
  BewTas VARCHAR2(2),
  BewEra VARCHAR2(3),
  BewKze VARCHAR2(1),
  BewBer VARCHAR2(1),
  BewErq VARCHAR2(10),
  BewKst VARCHAR2(30),
  BewQua VARCHAR2(5),
  BewSrc VARCHAR2(3),
  BewRes VARCHAR2(30),
  BewUkz NUMBER(5),       -- 4: transferred; NULL or any other value: pending
  BewUdt TIMESTAMP,       -- when the transfer mark was set (SYSTIMESTAMP)
  BewDat DATE             -- age of the booking for the purge
);

-- The key by which a run marks a fetched booking: the mark's range on BewIDN
-- enters this index, and the other four columns are checked in its entries.
CREATE INDEX KELDOMAR.Zkr321Bew_Key ON KELDOMAR.Zkr321Bew (BewIDN, BewSto, BewDtm, BewUhr, BewLfn);

-- What every run asks for. Oracle has no partial index: the cursor reads the
-- pending bookings from this index in its order, testing BewUkz in the index
-- entries, and visits the table only for the rows it delivers (the index is
-- read whole, the table is not). The purge finds the old transferred rows by
-- their age. A mark changes the BewUkz entry of both.
CREATE INDEX KELDOMAR.Zkr321Bew_Pending ON KELDOMAR.Zkr321Bew (BewIDN, BewDtm, BewUhr, BewLfn, BewUkz);
CREATE INDEX KELDOMAR.Zkr321Bew_Purge ON KELDOMAR.Zkr321Bew (BewUkz, BewDat);
