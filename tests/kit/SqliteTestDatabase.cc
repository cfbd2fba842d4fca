/*
 * Adapts a SQLite file to TestDatabase: each object makes bew.db in the run folder with a DDL and
 * keeps a RawDb on it; the factories differ only in name, DDL and executable.
 */
#include <utility>

#include "SqliteBookingFiles.h"
#include "TestDatabase.h"

namespace {

class SqliteTestDatabase : public TestDatabase {
 public:
  // db_ is declared last, so it is made after the names, and NewBookingFile makes the file before
  // RawDb opens it read-write.
  SqliteTestDatabase(const std::string& run_dir, const char* name, const char* ddl,
                     std::string executable = MORVASK_BIN_DIR "/Morvask_SQLITE")
      : name_(name),
        executable_(std::move(executable)),
        db_(NewBookingFile(run_dir + "/bew.db", ddl)) {}

  std::string Name() const override { return name_; }
  std::string Executable() const override { return executable_; }
  std::string Net8() const override { return "bew.db"; }  // relative to the run folder
  std::string Login() const override { return "zeit"; }
  std::string Password() const override { return "S3cr3t-Pa55"; }

  bool Exec(const std::string& sql) override { return db_.Exec(sql) == SQLITE_OK; }

  std::vector<std::vector<std::string>> Query(const std::string& sql) override {
    std::vector<std::vector<Value>> rows;
    db_.Read(sql, rows);  // none when it fails; LastError says why
    return WithNullMarks(rows);
  }

  std::string LastError() const override { return db_.LastError(); }

  std::string FailMarkSql(const std::string& idn) const override {
    // The trigger aborts any update of the row whose BewIDN is idn, so the mark of that booking
    // fails with "mark refused"; idn goes into the SQL as literal text.
    return "CREATE TRIGGER fail_mark BEFORE UPDATE ON Zkr321Bew WHEN old.BewIDN = '" + idn +
           "' BEGIN SELECT RAISE(ABORT, 'mark refused'); END;";
  }
  // Drops the trigger by the name FailMarkSql gives it.
  std::string AllowMarksSql() const override { return "DROP TRIGGER fail_mark"; }

 private:
  std::string name_;
  std::string executable_;
  RawDb db_;
};

}  // namespace

std::unique_ptr<TestDatabase> MakeSqliteTestDatabase(const std::string& run_dir) {
  // The default Linux executable with the shipped DDL.
  return std::make_unique<SqliteTestDatabase>(run_dir, "SQLite", kShippedDeclaration.ddl);
}

std::unique_ptr<TestDatabase> MakeSqlitePlainTestDatabase(const std::string& run_dir) {
  return std::make_unique<SqliteTestDatabase>(run_dir, "SQLitePlain", kPlainDeclaration.ddl);
}

#ifdef MORVASK_WINDOWS_BIN_DIR
// The shipped DDL, run by the Windows executable under Wine.
std::unique_ptr<TestDatabase> MakeSqliteWineTestDatabase(const std::string& run_dir) {
  return std::make_unique<SqliteTestDatabase>(run_dir, "SQLiteWine", kShippedDeclaration.ddl,
                                              MORVASK_WINDOWS_BIN_DIR "/Morvask_SQLITE.exe");
}
#endif
