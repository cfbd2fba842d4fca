// The booking table of a test installation on the Oracle client stand-in:
// the stand-in's table file (OraTable.h) in the run folder, declared by the
// reference DDL (sql/oracle/zkr321bew.sql) or a variant of it, with the
// server's logon and session settings. Whole runs and sessions in the
// test's own process find the stand-in through MORVASK_OCI_LIB and the file
// through MORVASK_FAKE_OCI_TABLE, which Activate sets.
//
// The test's own SQL (the kit's inserts, its checks) runs on a copy of the
// committed table in an SQLite database in memory, as another session would
// see it; what it changes is written back to the file. CREATE INDEX and DROP
// INDEX change the stand-in's declaration instead, as the table's owner.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OraTable.h"
#include "kit/TestDatabase.h"

class OraTestDatabase : public TestDatabase {
 public:
  OraTestDatabase(const std::string& run_dir, std::string executable, std::string client);

  std::string Name() const override { return "Oracle"; }
  std::string Executable() const override { return executable_; }
  std::string Net8() const override { return "ORCL"; }
  std::string Login() const override { return "scott"; }
  std::string Password() const override { return "Tiger!Pa55"; }
  bool Exec(const std::string& sql) override;
  std::vector<std::vector<std::string>> Query(const std::string& sql) override;
  std::string LastError() const override { return error_; }
  // An update trigger of the stand-in: the mark of this booking fails with ORA-20001.
  std::string FailMarkSql(const std::string& idn) const override;
  std::string AllowMarksSql() const override;

  // Points the stand-in and the program at this table.
  void Activate() const;
  // Declares the table anew (empty) from the reference DDL with each text
  // replaced by its replacement; a text the DDL lacks fails the test.
  void Declare(const std::vector<std::pair<std::string, std::string>>& replacements);
  // The session settings of every logon: NLS_COMP, NLS_SORT.
  void SetSession(const std::string& comp, const std::string& sort);
  // Whether the program's user has a PLAN_TABLE (EXPLAIN PLAN).
  void SetPlanTable(bool present);
  // The table as committed.
  oraeval::Database Committed() const;
  const std::string& TablePath() const { return path_; }

 private:
  void Store(const oraeval::Database& db);

  std::string executable_, client_, path_;
  std::string error_;
};

// MakeOraTestDatabase (kit/TestDatabase.h) makes one for the Linux
// Morvask_ORA and the stand-in of this build.
