// The installation check's probe (--probe) through the real executables: on
// a sound installation every semantic holds, it ends with 0 and the table,
// both folders and every file are exactly as before; a server that breaks a
// semantic gets a FEHLER line naming it, and the probe ends with 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/CheckProgram.h"
#include "kit/Installation.h"
#ifdef MORVASK_HAVE_PG
#include "kit/PgTestServer.h"
#endif

namespace {

ProcessResult RunProbe(Installation& inst) {
  ProcessOptions options;
  options.cwd = inst.run_dir;
  return RunProcess(CheckExecutable(inst), {"--probe", "Velunaris.ini", "../export"}, options);
}

// The line of subject, or empty.
std::string LineOf(const std::string& out, const std::string& subject) {
  for (const std::string& line : LinesOf(out)) {
    if (line.size() > 8 && line.compare(8, subject.size() + 1, subject + ":") == 0) return line;
  }
  return {};
}

const std::vector<std::string> kSemantics = {"Probe Server",
                                             "Probe Einfuegen",
                                             "Probe Buchungscursor",
                                             "Probe Zeichensatz",
                                             "Probe Markieren",
                                             "Probe Loeschen alter Buchungen",
                                             "Probe Festschreibungszeuge",
                                             "Probe Rollback"};

// An installation with a pending booking of the site's own, which the probe
// reads and never marks, one transferred long ago, which the purge would
// take, an export file a reader has not taken yet and an earlier protocol.
class ProbeInstallation {
 protected:
  explicit ProbeInstallation(TestDatabaseFactory make) : inst{make} {}
  void LayOut() {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // The run's role on the test server may not insert; the probe's account may.
    pg_ = inst.db->Name() == "PostgreSQL";
    if (pg_) {
      ASSERT_TRUE(inst.db->Exec(Grant("GRANT INSERT ON", "TO"))) << inst.db->LastError();
    }
    inst.WriteSettings();
    Booking old;
    old.idn = "1002";
    old.ukz = "4";
    old.dat = "2020-01-02 08:00:00";
    inst.Insert({Booking{}, old});
    WriteFile(inst.export_file, "0999,T1,20261130,080000,1,TERM1,L1,K,,,,,204,,01,DTA,\n");
    WriteFile(inst.log_path, "frueherer Lauf\n");
    // As the shipped unit's umask 027 leaves a SQLite database: the login
    // warns of one that others can read.
    if (inst.db->Name().starts_with("SQLite")) {
      std::filesystem::permissions(inst.run_dir + "/" + inst.db->Net8(),
                                   std::filesystem::perms::others_read,
                                   std::filesystem::perm_options::remove);
    }
  }
  void TakeBackGrant() {
    if (pg_) {
      EXPECT_TRUE(inst.db->Exec(Grant("REVOKE INSERT ON", "FROM"))) << inst.db->LastError();
    }
  }
  std::string Grant(const std::string& what, const std::string& to) const {
    return what + " zkr321bew " + to + " \"" + inst.db->Login() + "\"";
  }
  Installation inst;
  bool pg_ = false;
};

class ProbeTest : public ProbeInstallation, public ::testing::TestWithParam<Backend> {
 protected:
  ProbeTest() : ProbeInstallation(GetParam().make) {}
  void SetUp() override { LayOut(); }
  void TearDown() override { TakeBackGrant(); }
};

TEST_P(ProbeTest, SoundInstallationHoldsEverySemanticAndLeavesEverythingAsItWas) {
  const Snapshot before = Take(inst);
  const ProcessResult r = RunProbe(inst);

  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const std::string& subject : kSemantics) {
    EXPECT_EQ(LineOf(r.out, subject).rfind("OK ", 0), 0u) << subject << "\n" << r.out;
  }
  for (const std::string& line : LinesOf(r.out)) EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
  EXPECT_NE(LineOf(r.out, "Probe Buchungscursor")
                .find("1 offene Buchung der Anlage gelesen und nicht markiert"),
            std::string::npos)
      << r.out;
  // The old marked booking of the site was purged inside the transaction
  // and is back after the rollback, with everything else.
  EXPECT_EQ(Take(inst), before);
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

INSTANTIATE_TEST_SUITE_P(Backends, ProbeTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

// A trigger that refuses every mark: the probe names the semantic, ends with
// 1, and still leaves the table as it was.
struct RefusingTrigger {
  const char* name;
  TestDatabaseFactory make;
  const char* sql;
  const char* drop;  // the kit's PostgreSQL table is reused: the trigger goes with the case
};

void PrintTo(const RefusingTrigger& t, std::ostream* os) { *os << t.name; }

const RefusingTrigger kRefusingTriggers[] = {
    {"SQLite", MakeSqliteTestDatabase,
     "CREATE TRIGGER refuse_marks BEFORE UPDATE ON Zkr321Bew "
     "BEGIN SELECT RAISE(ABORT, 'marks refused'); END;",
     ""},
#ifdef MORVASK_HAVE_PG
    {"PostgreSQL", MakePgTestDatabase,
     "CREATE OR REPLACE FUNCTION refuse_marks() RETURNS trigger LANGUAGE plpgsql AS"
     " $$BEGIN RAISE EXCEPTION 'marks refused'; END$$;"
     "CREATE TRIGGER refuse_marks BEFORE UPDATE ON zkr321bew FOR EACH ROW"
     " EXECUTE FUNCTION refuse_marks()",
     "DROP TRIGGER refuse_marks ON zkr321bew"},
#endif
};

class ProbeTriggerTest : public ProbeInstallation,
                         public ::testing::TestWithParam<RefusingTrigger> {
 protected:
  ProbeTriggerTest() : ProbeInstallation(GetParam().make) {}
  void SetUp() override { LayOut(); }
  void TearDown() override {
    if (*GetParam().drop != '\0') {
      EXPECT_TRUE(inst.db->Exec(GetParam().drop)) << inst.db->LastError();
    }
    TakeBackGrant();
  }
};

TEST_P(ProbeTriggerTest, TriggerThatRefusesEveryMarkIsNamed) {
  ASSERT_TRUE(inst.db->Exec(GetParam().sql)) << inst.db->LastError();
  const Snapshot before = Take(inst);
  const ProcessResult r = RunProbe(inst);

  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string marks = LineOf(r.out, "Probe Markieren");
  EXPECT_EQ(
      marks.rfind("FEHLER  Probe Markieren: Markierung verweigert: Zwilling (heute) (Status ", 0),
      0u)
      << r.out;
  EXPECT_NE(marks.find("-> UPDATE-Trigger und Rechte auf KELDOMAR.Zkr321Bew pruefen"),
            std::string::npos)
      << marks;
  // Nothing was marked: the old twin is not the purge's, and stays.
  EXPECT_EQ(LineOf(r.out, "Probe Loeschen alter Buchungen").rfind("OK ", 0), 0u) << r.out;
  EXPECT_EQ(LineOf(r.out, "Probe Rollback").rfind("OK ", 0), 0u) << r.out;
  EXPECT_EQ(Take(inst), before);
}

INSTANTIATE_TEST_SUITE_P(Triggers, ProbeTriggerTest, ::testing::ValuesIn(kRefusingTriggers),
                         [](const auto& info) { return std::string(info.param.name); });

// A SQLite table declared WITHOUT ROWID: its marks go by the key, so the
// mark of one twin marks both (docs/sqlite.md), and the probe says so.
class SqliteWithoutRowidProbe : public ProbeInstallation, public ::testing::Test {
 protected:
  SqliteWithoutRowidProbe() : ProbeInstallation(MakeSqliteTestDatabase) {}
  void SetUp() override {
    std::string ddl = ReadFile(MORVASK_SOURCE_DIR "/sql/sqlite/zkr321bew.sql");
    ddl.replace(ddl.find("\n);"), 3, ",\n  PRIMARY KEY (BewTID, BewIDN)\n) WITHOUT ROWID;");
    ASSERT_TRUE(inst.db->Exec("DROP TABLE Zkr321Bew;" + ddl)) << inst.db->LastError();
    LayOut();
  }
};

TEST_F(SqliteWithoutRowidProbe, MarkOfATwinThatMarksBothIsNamed) {
  const Snapshot before = Take(inst);
  const ProcessResult r = RunProbe(inst);

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(LineOf(r.out, "Probe Markieren"),
            "FEHLER  Probe Markieren: Markierung traf mehr als ihre Zeile: Zwilling (heute) (2 "
            "Zeilen); Zwilling (alt) (2 Zeilen) (einzeln, nach dem Schluessel (Tabelle ohne rowid: "
            "Zwillinge teilen ihn)); ein Zwilling wuerde markiert, ohne geliefert zu sein -> die "
            "Tabelle mit Zeilenadressen anlegen (SQLite: nicht WITHOUT ROWID) oder Zwillinge "
            "ausschliessen (Primaerschluessel ueber die fuenf Schluesselspalten)")
      << r.out;
  EXPECT_EQ(Take(inst), before);
}

#ifdef MORVASK_HAVE_PG
class PostgreSQLProbe : public ProbeInstallation, public ::testing::Test {
 protected:
  PostgreSQLProbe() : ProbeInstallation(MakePgTestDatabase) {}
  void SetUp() override { LayOut(); }
  void TearDown() override { TakeBackGrant(); }
};

// SQLSTATE 42501 as the PostgreSQL backend reports it (db/pg/PgStatus.h).
constexpr int32_t kInsufficientPrivilege = -6818257;

// An account that may not insert: the probe says so, tries what needs no
// rows of its own, and ends with 3 while that holds.
TEST_F(PostgreSQLProbe, AccountWithoutInsertProbesWhatItCan) {
  ASSERT_TRUE(inst.db->Exec(Grant("REVOKE INSERT ON", "FROM"))) << inst.db->LastError();
  const Snapshot before = Take(inst);
  const ProcessResult r = RunProbe(inst);

  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_EQ(LineOf(r.out, "Probe Einfuegen")
                .rfind("WARNUNG Probe Einfuegen: keine Probebuchung einfuegbar (Status " +
                           std::to_string(kInsufficientPrivilege) + ")",
                       0),
            0u)
      << r.out;
  for (const char* subject :
       {"Probe Buchungscursor", "Probe Markieren", "Probe Loeschen alter Buchungen",
        "Probe Festschreibungszeuge", "Probe Rollback"}) {
    EXPECT_EQ(LineOf(r.out, subject).rfind("OK ", 0), 0u) << subject << "\n" << r.out;
  }
  EXPECT_EQ(Take(inst), before);
}

// txid_status() revoked from PUBLIC: the question the next run would ask
// after a lost commit fails, and the probe says what to grant.
TEST_F(PostgreSQLProbe, OutcomeQuestionRevokedIsNamedWithItsGrant) {
  if (const std::string why = AsPgSuperuser("SELECT 1"); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(AsPgSuperuser("REVOKE EXECUTE ON FUNCTION pg_catalog.txid_status(bigint) FROM PUBLIC"),
            "");
  const Snapshot before = Take(inst);
  const ProcessResult r = RunProbe(inst);
  EXPECT_EQ(AsPgSuperuser("GRANT EXECUTE ON FUNCTION pg_catalog.txid_status(bigint) TO PUBLIC"),
            "");

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(LineOf(r.out, "Probe Festschreibungszeuge"),
            "FEHLER  Probe Festschreibungszeuge: die Frage des naechsten Laufs scheitert (Status " +
                std::to_string(kInsufficientPrivilege) +
                "); nach einem abgebrochenen Commit bliebe dessen Ausgang ungewiss und eine "
                "Buchung koennte doppelt stehen -> GRANT EXECUTE ON FUNCTION "
                "pg_catalog.txid_status(bigint) TO " +
                inst.db->Login())
      << r.out;
  EXPECT_EQ(LineOf(r.out, "Probe Markieren").rfind("OK ", 0), 0u) << r.out;
  EXPECT_EQ(Take(inst), before);
}

#endif

}  // namespace
