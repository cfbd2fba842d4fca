// The booking table on the PostgreSQL test server that scripts/test.sh starts
// (MORVASK_PG_*). Rows are written and read as the table's owner with the
// search path on the schema, so the cases' plain "Zkr321Bew" finds it; the
// run itself logs in as the unprivileged run role.
#include <memory>

#include "PgTestServer.h"
#include "TestDatabase.h"

namespace {

class PgTestDatabase : public TestDatabase {
 public:
  PgTestDatabase() {
    std::optional<PgTestServer> server = PgTestServerFromEnv();
    if (!server) return;
    server_ = *server;
    configured_ = true;
    // Every installation starts with an empty table and no refusing trigger.
    if (owner_.Connect(server_)) owner_.EmptyBookingTable();
  }

  std::string Name() const override { return "PostgreSQL"; }
  std::string Executable() const override { return MORVASK_BIN_DIR "/Morvask_PG"; }
  std::string Net8() const override { return server_.Net8(); }
  std::string Login() const override { return server_.user; }
  std::string Password() const override { return server_.password; }

  bool Exec(const std::string& sql) override { return owner_.Exec(sql); }

  std::vector<std::vector<std::string>> Query(const std::string& sql) override {
    PgRows rows;
    owner_.Query(sql, rows);  // none when it fails; LastError says why
    return WithNullMarks(rows);
  }

  std::string LastError() const override { return owner_.Error(); }

  std::string FailMarkSql(const std::string& idn) const override {
    std::string quoted;
    for (char c : idn) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "CREATE OR REPLACE FUNCTION fail_mark() RETURNS trigger LANGUAGE plpgsql AS"
           " $$BEGIN RAISE EXCEPTION 'mark refused'; END$$;"
           "CREATE TRIGGER fail_mark BEFORE UPDATE ON zkr321bew FOR EACH ROW"
           " WHEN (OLD.bewidn = '" +
           quoted + "') EXECUTE FUNCTION fail_mark()";
  }
  std::string AllowMarksSql() const override { return "DROP TRIGGER fail_mark ON zkr321bew"; }

  std::string Unavailable() const override { return configured_ ? "" : kNoPgTestServer; }

 private:
  PgTestServer server_;
  bool configured_ = false;
  PgOwnerSession owner_;
};

}  // namespace

std::unique_ptr<TestDatabase> MakePgTestDatabase(const std::string&) {
  return std::make_unique<PgTestDatabase>();
}
