// The installation check through its real executables: on a sound
// installation every line is OK, it ends with 0 and the export file, the
// protocol log, both folders and the table are exactly as before; each fault
// is named on its own line and the check ends with 1.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "kit/CheckProgram.h"
#include "kit/Installation.h"
#ifdef MORVASK_HAVE_PG
#include "kit/PgTestServer.h"
#endif
#include "kit/SettingsFile.h"
#include "settings/Cipher.h"

namespace {

ProcessResult RunCheck(Installation& inst, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.cwd = inst.run_dir;
  return RunProcess(CheckExecutable(inst), args, options);
}

// A pending booking, and one transferred long ago that a run would purge.
std::vector<Booking> PendingAndOld() {
  Booking old;
  old.idn = "1002";
  old.ukz = "4";
  old.dat = "2020-01-02 08:00:00";
  return {Booking{}, old};
}

class CheckTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    inst.WriteSettings();
    inst.Insert(PendingAndOld());
    // A file a reader has not taken yet, and an earlier run's protocol.
    WriteFile(inst.export_file, "0999,T1,20261130,080000,1,TERM1,L1,K,,,,,204,,01,DTA,\n");
    WriteFile(inst.log_path, "frueherer Lauf\n");
    // As the shipped unit's umask 027 leaves them: personnel data for the
    // program's user and group only.
    for (const std::string& file : PersonnelFiles()) {
      std::filesystem::permissions(file, std::filesystem::perms::others_read,
                                   std::filesystem::perm_options::remove);
    }
  }
  // The files that hold personnel data, the SQLite database among them.
  std::vector<std::string> PersonnelFiles() const {
    std::vector<std::string> files{inst.export_file, inst.log_path};
    if (inst.db->Name().starts_with("SQLite"))
      files.push_back(inst.run_dir + "/" + inst.db->Net8());
    return files;
  }
  Installation inst{GetParam().make};
};

TEST_P(CheckTest, SoundInstallationIsAllOkAndLeavesEverythingAsItWas) {
  const Snapshot before = Take(inst);
  const ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> lines = LinesOf(r.out);
  std::vector<std::string> subjects = {"Einstellungsdatei", "Zielordner",     "Zieldatei",
                                       "Protokollordner",   "Anmeldung",      "Tabelle",
                                       "Markieren",         "Loeschen alter", "Datenbank"};
  // PostgreSQL asks of its own open transaction what the next run would ask
  // of a run that died in its commit.
  if (inst.db->Name() == "PostgreSQL") subjects.push_back("Ausgang eines im Commit");
  // Each names what the cursor and the purge read, by the server's plan, and
  // the backlog; the Oracle check also names the client library it loaded
  // and the server's release.
  subjects.insert(subjects.end(),
                  {"Zugriff des Buchungscursors", "Zugriff beim Loeschen", "Rueckstand"});
  if (inst.db->Name() == "Oracle") {
    subjects.insert(subjects.end(), {"Oracle-Client", "Server-Release"});
  }
  // The plain declaration lacks the indexes that serve the cursor and the
  // purge: a note, not a fault.
  const bool plain = inst.db->Name() == "SQLitePlain";
  for (const std::string& subject : subjects) {
    int found = 0;
    for (const std::string& line : lines) {
      if (line.find(" " + subject) == 7) {
        ++found;
        const bool note = plain && subject.starts_with("Zugriff");
        EXPECT_EQ(line.rfind(note ? "HINWEIS " : "OK ", 0), 0u) << line;
      }
    }
    EXPECT_EQ(found, 1) << subject << "\n" << r.out;
  }
  EXPECT_EQ(lines.size(), subjects.size()) << r.out;
  // The backlog, as information: the pending booking of PendingAndOld.
  EXPECT_NE(r.out.find("OK      Rueckstand: 1 offene Buchung, die aelteste vom 01.12.2026 "
                       "07:30:00\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Take(inst) == before) << "the check changed a file, a folder or the table";

  // Nothing was marked or purged: the run after it still hands the booking
  // over and purges the old row.
  const ProcessResult run = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(inst.db->Query("SELECT BewIDN FROM Zkr321Bew WHERE BewIDN = '1002'").size(), 0u);
}

// A settings file that group and others can read is a warning, not a fault.
TEST_P(CheckTest, ReadableSettingsWarnWithoutFailing) {
  std::filesystem::permissions(inst.settings_path, std::filesystem::perms(0644));
  const ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("WARNUNG Einstellungsdatei 'Velunaris.ini': fuer Gruppe und andere lesbar "
                       "(Modus 0644)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("-> chmod 600 Velunaris.ini"), std::string::npos) << r.out;
}

// What the files show a run could not: personnel data others can read, an
// export file that takes lines but no run record (append-only), one that
// takes nothing (immutable), and a check run by another user than the one
// whose settings file it is. Only the immutable file is a fault: a run
// would end 90.
TEST_P(CheckTest, FilesAndUserARunWouldMeetAreNamed) {
  for (const std::string& file : PersonnelFiles()) {
    std::filesystem::permissions(file, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
  }
  ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const std::string what : {"Zieldatei '../export/BEWDATA.dat'",
                                 "Protokoll '../../Velunaris_php/log/Kortivane#Log.txt'"}) {
    EXPECT_NE(r.out.find("WARNUNG " + what + ": fuer andere lesbar (Modus 0644)"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(r.out.find("WARNUNG Datenbank 'bew.db': fuer andere lesbar") != std::string::npos,
            inst.db->Name().starts_with("SQLite"))
      << r.out;

  struct Attribute {
    std::string path;
    const char* flag = nullptr;
    ~Attribute() {
      if (flag != nullptr)
        (void)::system(("chattr -" + std::string(flag) + " '" + path + "' 2>/dev/null").c_str());
    }
  };
  for (const char* flag : {"a", "i"}) {
    SCOPED_TRACE(flag);
    Attribute attribute{inst.export_file};
    if (::system(
            ("chattr +" + std::string(flag) + " '" + inst.export_file + "' 2>/dev/null").c_str()) !=
        0) {
      GTEST_SKIP() << "chattr is refused here (not root, or not on this file system)";
    }
    attribute.flag = flag;
    r = RunCheck(inst, {"Velunaris.ini", "../export"});
    if (std::string(flag) == "a") {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("WARNUNG Zieldatei '../export/BEWDATA.dat': nimmt keinen Laufvermerk"),
                std::string::npos)
          << r.out;
      EXPECT_NE(
          r.out.find("-> ist sie nur anhaengbar (lsattr: a), chattr -a ../export/BEWDATA.dat"),
          std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find("FEHLER  Zieldatei '../export/BEWDATA.dat': nicht beschreibbar "
                           "(Operation not permitted) -> die Datei ist unveraenderlich: chattr -i"),
                std::string::npos)
          << r.out;
    }
  }

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the settings file another owner";
  ASSERT_EQ(::chown(inst.settings_path.c_str(), 65534, 65534), 0);
  r = RunCheck(inst, {"Velunaris.ini", "../export"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("HINWEIS Benutzer: die Pruefung laeuft als 'root', die Einstellungsdatei "
                       "gehoert '" +
                       platform::UserName(65534) + "'"),
            std::string::npos)
      << r.out;
}

std::vector<Backend> LocalBackends() {
  std::vector<Backend> backends;
  for (const Backend& backend : AllBackends()) {
    if (std::string(backend.name) != "SQLiteWine") backends.push_back(backend);
  }
  return backends;
}

INSTANTIATE_TEST_SUITE_P(Backends, CheckTest, ::testing::ValuesIn(LocalBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

// A declaration without the indexes that serve the cursor and the purge: the
// check names each of them as reading the whole table, with the table's rows
// and the CREATE INDEX that serves it, and still ends with 0; with the
// indexes it names made, both lines are OK.
struct Undeclared {
  const char* name;
  TestDatabaseFactory make;
  std::vector<std::string> drop;  // what takes the shipped indexes away
  std::vector<std::string> served_by;
};

void PrintTo(const Undeclared& u, std::ostream* os) { *os << u.name; }

class CheckPlanTest : public ::testing::TestWithParam<Undeclared> {};

TEST_P(CheckPlanTest, NamesTheIndexThatServesAStatementReadingTheWholeTable) {
  const Undeclared& u = GetParam();
  Installation inst(u.make);
  if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  inst.WriteSettings();
  inst.Insert(PendingAndOld());
  for (const std::string& sql : u.drop) ASSERT_TRUE(inst.db->Exec(sql)) << inst.db->LastError();
  const Snapshot before = Take(inst);

  const ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> remedies;
  for (const char* subject :
       {"Zugriff des Buchungscursors", "Zugriff beim Loeschen alter Buchungen"}) {
    const std::string start = std::string("HINWEIS ") + subject +
                              ": liest bei jedem Lauf die ganze Tabelle (2 Zeilen), auch wenn "
                              "nichts zu uebergeben ist -> Index anlegen: CREATE INDEX ";
    for (const std::string& line : LinesOf(r.out)) {
      if (line.rfind(start, 0) == 0) remedies.push_back(line.substr(line.find("CREATE INDEX ")));
    }
  }
  ASSERT_EQ(remedies.size(), 2u) << r.out;
  EXPECT_TRUE(Take(inst) == before) << "the check changed a file, a folder or the table";

  for (const std::string& sql : remedies)
    EXPECT_TRUE(inst.db->Exec(sql)) << sql << "\n" << inst.db->LastError();
  const ProcessResult served = RunCheck(inst, {"Velunaris.ini", "../export"});
  EXPECT_EQ(served.exit_code, 0) << served.out;
  EXPECT_EQ(served.out.find("HINWEIS"), std::string::npos) << served.out;
  EXPECT_NE(
      served.out.find("OK      Zugriff des Buchungscursors: liest nicht die ganze Tabelle (Index " +
                      u.served_by[0] + ")"),
      std::string::npos)
      << served.out;
  EXPECT_NE(served.out.find("OK      Zugriff beim Loeschen alter Buchungen: liest nicht die ganze "
                            "Tabelle (Index " +
                            u.served_by[1] + ")"),
            std::string::npos)
      << served.out;
}

const Undeclared kUndeclared[] = {
    {"SQLitePlain", MakeSqlitePlainTestDatabase, {}, {"Zkr321Bew_Pending", "Zkr321Bew_Purge"}},
    // The client stand-in's plan by the indexes its table has (tests/ora/OraPlan.h).
    {"Oracle",
     MakeOraTestDatabase,
     {"DROP INDEX KELDOMAR.Zkr321Bew_Pending", "DROP INDEX KELDOMAR.Zkr321Bew_Purge"},
     {"ZKR321BEW_PENDING", "ZKR321BEW_PURGE"}},
#ifdef MORVASK_HAVE_PG
    // The PostgreSQL case takes the shipped indexes away; the check's own
    // remedies make them again for the cases after it.
    {"PostgreSQL",
     MakePgTestDatabase,
     {"DROP INDEX keldomar.zkr321bew_pending", "DROP INDEX keldomar.zkr321bew_purge"},
     {"zkr321bew_pending", "zkr321bew_purge"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Declarations, CheckPlanTest, ::testing::ValuesIn(kUndeclared),
                         [](const auto& info) { return std::string(info.param.name); });

// A mount over a folder for the length of a case, when the test may mount
// (as root); the case skips otherwise.
class Mount {
 public:
  Mount(const std::string& folder, const char* type, unsigned long flags)
      : folder_(folder), mounted_(::mount(type, folder.c_str(), type, flags, nullptr) == 0) {}
  ~Mount() {
    if (mounted_) ::umount(folder_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_;
};

// One fault of an installation: what breaks it, and what its line says.
struct Fault {
  const char* name;
  std::function<void(Installation&)> make;
  std::vector<std::string> args;
  std::string line;                  // the start of the line that names it
  std::string says;                  // in that line
  const char* mount_type = nullptr;  // a file system mounted over the target folder
  unsigned long mount_flags = 0;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class CheckFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(CheckFaultTest, LineNamesTheFaultAndCheckFails) {
  const Fault& fault = GetParam();
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  inst.Insert(PendingAndOld());
  std::optional<Mount> mount;
  if (fault.mount_type != nullptr) {
    mount.emplace(inst.export_dir, fault.mount_type, fault.mount_flags);
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount " << fault.mount_type << " here";
  }
  fault.make(inst);
  const Snapshot before = Take(inst);

  const ProcessResult r = RunCheck(inst, fault.args);

  EXPECT_EQ(r.exit_code, 1) << r.out;
  bool named = false;
  for (const std::string& line : LinesOf(r.out)) {
    if (line.rfind(fault.line, 0) == 0) {
      named = true;
      EXPECT_NE(line.find(fault.says), std::string::npos) << line;
      EXPECT_NE(line.find(" -> "), std::string::npos) << "no remedy: " << line;
    } else if (line.rfind("FEHLER", 0) == 0) {
      ADD_FAILURE() << "another fault named: " << line;
    }
  }
  EXPECT_TRUE(named) << r.out;
  EXPECT_TRUE(Take(inst) == before) << "the check changed a file, a folder or the table";
}

// A settings file whose PASS record stores stored as it stands.
std::string SettingsWithStoredPass(const std::string& stored) {
  return "x;DB;Anmeldung\n1;LOGIN;" + Encrypted("zeit") + "\nx;DB;Kennwort\n2;PASS;" + stored +
         "\nx;DB;Dienst\n3;NET8;" + Encrypted("bew.db") + "\n";
}

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};

const Fault kFaults[] = {
    {"SettingsMissing", [](Installation& inst) { std::filesystem::remove(inst.settings_path); },
     kArgs, "FEHLER  Einstellungsdatei 'Velunaris.ini'", "nicht gefunden"},
    {"SettingsAFolder",
     [](Installation& inst) {
       std::filesystem::remove(inst.settings_path);
       std::filesystem::create_directory(inst.settings_path);
     },
     kArgs, "FEHLER  Einstellungsdatei 'Velunaris.ini'", "keine gewoehnliche Datei"},
    {"PasswordStoredInClear",
     [](Installation& inst) {
       WriteFile(inst.settings_path, SettingsWithStoredPass("S3cr3t-Pa55"));
     },
     kArgs, "FEHLER  Einstellungsdatei 'Velunaris.ini'", "PASS keine ganzen Bloecke"},
    {"ValueOfAnotherKey",
     [](Installation& inst) {
       // The password of an installation whose program has another key.
       std::array<char, 64> other{};
       EncryptValue("S3cr3t-Pa55", other, "ANDERER");
       WriteFile(inst.settings_path, SettingsWithStoredPass(other.data()));
     },
     kArgs, "FEHLER  Einstellungsdatei 'Velunaris.ini'", "PASS entschluesselt"},
    {"NetMissing",
     [](Installation& inst) {
       WriteSettingsFile(inst.settings_path, "zeit", "S3cr3t-Pa55", std::nullopt);
     },
     kArgs, "FEHLER  Einstellungsdatei 'Velunaris.ini'", "NET8 fehlt"},
    {"DatabaseMissing", [](Installation& inst) { inst.WriteSettings("zeit", "x", "fehlt.db"); },
     kArgs, "FEHLER  Anmeldung als 'zeit' an 'fehlt.db'", "gescheitert (Status "},
    {"TableMissing", [](Installation& inst) { inst.db->Exec("DROP TABLE Zkr321Bew"); }, kArgs,
     "FEHLER  Schema KELDOMAR und Tabelle KELDOMAR.Zkr321Bew", "nicht erreichbar (Status -102101)"},
    {"TargetFolderMissing",
     [](Installation&) {},
     {"Velunaris.ini", "../nirgends"},
     "FEHLER  Zielordner '../nirgends'",
     "fehlt"},
    {"TargetIsAFile",
     [](Installation& inst) { WriteFile(inst.export_dir + "/../datei", "x"); },
     {"Velunaris.ini", "../datei"},
     "FEHLER  Zielordner '../datei'",
     "kein Ordner"},
    {"ExportFileAFolder",
     [](Installation& inst) { std::filesystem::create_directory(inst.export_file); }, kArgs,
     "FEHLER  Zielordner '../export'", "'../export/BEWDATA.dat' ist keine gewoehnliche Datei"},
    {"TargetFolderReadOnly", [](Installation&) {}, kArgs, "FEHLER  Zielordner '../export'",
     "nicht beschreibbar (Read-only file system)", "tmpfs", MS_RDONLY},
    {"TargetFolderWithoutAttributes", [](Installation&) {}, kArgs, "FEHLER  Zielordner '../export'",
     "haelt keine Laufvermerke (user.morvask.run)", "ramfs", 0},
    {"ProtocolFolderMissing", [](Installation& inst) { std::filesystem::remove_all(inst.log_dir); },
     kArgs, "FEHLER  Protokollordner '../../Velunaris_php/log'", "fehlt"},
    {"ProtocolLogAFolder",
     [](Installation& inst) { std::filesystem::create_directory(inst.log_path); }, kArgs,
     "FEHLER  Protokollordner '../../Velunaris_php/log'", "keine gewoehnliche Datei"},
};

// A failed login's advice follows its cause: a refused password, a server
// that is down, a database the server does not know, a missing or unusable
// SQLite file. Only Oracle counts failed logins, so only Oracle's advice
// names its counter.
struct LoginCause {
  const char* name;
  const char* backend;  // the kit's database name the case needs
  std::function<void(Installation&)> make;
  std::string finding, remedy;
};

void ExpectLoginAdvice(const std::vector<LoginCause>& causes) {
  for (const LoginCause& c : causes) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Installation> inst;
    for (const Backend& backend : AllBackends()) {
      if (std::string(backend.name) == c.backend)
        inst = std::make_unique<Installation>(backend.make);
    }
    ASSERT_NE(inst, nullptr);
    if (const std::string why = inst->db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    c.make(*inst);
    const ProcessResult r = RunCheck(*inst, {"Velunaris.ini", "../export"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const size_t at = r.out.find("FEHLER  Anmeldung als ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(c.finding), std::string::npos) << line;
    ASSERT_NE(line.find(" -> "), std::string::npos) << line;
    EXPECT_NE(line.substr(line.find(" -> ")).find(c.remedy), std::string::npos) << line;
    EXPECT_EQ(line.find("FAILED_LOGIN_ATTEMPTS") != std::string::npos,
              std::string(c.backend) == "Oracle")
        << line;
  }
}

TEST(CheckLoginCause, AdviceFollowsTheCause) {
  ExpectLoginAdvice({
      {"SQLite file missing", "SQLite",
       [](Installation& inst) { inst.WriteSettings("zeit", "x", "fehlt.db"); },
       "die Datenbankdatei ist nicht zu oeffnen; es wurde genau ein Versuch gemacht",
       "NET8 nennt die Datei relativ zum Laufordner"},
      {"SQLite file no database", "SQLite",
       [](Installation& inst) {
         WriteFile(inst.run_dir + "/kaputt.db", std::string(4096, 'x'));
         inst.WriteSettings("zeit", "x", "kaputt.db");
       },
       "die Datenbankdatei ist nicht nutzbar", "lesen und schreiben darf"},
      {"Oracle password refused", "Oracle",
       [](Installation& inst) {
         inst.WriteSettings(inst.db->Login(), "Falsch-Pa55wort!", inst.db->Net8());
       },
       "gescheitert (Status -1017); Benutzer oder Passwort abgewiesen",
       "auf Oracle zaehlt jeder Versuch fuer FAILED_LOGIN_ATTEMPTS"},
  });
}

#ifdef MORVASK_HAVE_PG
// On the one test server, so in the PostgreSQL cases' lock.
TEST(PostgreSQLCheck, LoginAdviceFollowsTheCause) {
  ExpectLoginAdvice({
      {"server down", "PostgreSQL",
       [](Installation& inst) { inst.WriteSettings(inst.db->Login(), "x", "127.0.0.1:1/bew"); },
       "der Datenbankserver antwortet nicht", "Rechner und Port in NET8"},
      {"database unknown", "PostgreSQL",
       [](Installation& inst) {
         const std::string net8 = inst.db->Net8();
         inst.WriteSettings(inst.db->Login(), inst.db->Password(),
                            net8.substr(0, net8.rfind('/')) + "/keine_solche_db");
       },
       "die Datenbank ist dem Server unbekannt", "den Datenbanknamen in NET8 pruefen"},
  });
}
#endif

INSTANTIATE_TEST_SUITE_P(Sqlite, CheckFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef MORVASK_HAVE_PG
// What only a server has: a password it refuses, and a role without the
// privileges of the mark or the purge.
TEST(PostgreSQLCheck, RefusedLoginAndMissingPrivilegesAreNamed) {
  Installation inst(MakePgTestDatabase);
  if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  inst.Insert(PendingAndOld());
  struct Case {
    const char* what;
    std::string password, revoke, line, says;
  } cases[] = {
      {"wrong password", "Falsch-Pa55wort!", "", "FEHLER  Anmeldung als '" + inst.db->Login(),
       "gescheitert (Status -3764881); Benutzer oder Passwort abgewiesen; es wurde genau ein "
       "Versuch gemacht"},
      {"no UPDATE", inst.db->Password(), "UPDATE", "FEHLER  Markieren (UPDATE BewUkz, BewUdt)",
       "nicht erlaubt (Status "},
      {"no DELETE", inst.db->Password(), "DELETE", "FEHLER  Loeschen alter Buchungen (DELETE)",
       "nicht erlaubt (Status "},
      {"no SELECT", inst.db->Password(), "SELECT", "FEHLER  Tabelle KELDOMAR.Zkr321Bew",
       "der Cursor oeffnet nicht"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inst.WriteSettings(inst.db->Login(), c.password, inst.db->Net8());
    const std::string grant = " ON keldomar.zkr321bew TO " + inst.db->Login();
    if (!c.revoke.empty()) {
      ASSERT_TRUE(inst.db->Exec("REVOKE " + c.revoke + grant.substr(0, grant.find(" TO ")) +
                                " FROM " + inst.db->Login()))
          << inst.db->LastError();
    }
    const Snapshot before = Take(inst);
    const ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});
    if (!c.revoke.empty()) {
      ASSERT_TRUE(inst.db->Exec("GRANT " + c.revoke + grant)) << inst.db->LastError();
    }
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    const size_t at = r.out.find(c.line);
    if (at != std::string::npos) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_NE(line.find(c.says), std::string::npos) << line;
      EXPECT_NE(line.find(" -> "), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find(c.password), std::string::npos) << "the password was printed";
    EXPECT_TRUE(Take(inst) == before) << "the check changed a file, a folder or the table";
  }
}

// txid_status revoked from PUBLIC: a run goes on, but the outcome of a run
// that dies in its commit cannot be asked. The check says so and what to
// grant; a run would not fail, so the check does not either.
TEST(PostgreSQLCheck, OutcomeQuestionTheAccountMayNotAskIsNamedWithItsGrant) {
  Installation inst(MakePgTestDatabase);
  if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = AsPgSuperuser("SELECT 1"); !why.empty()) GTEST_SKIP() << why;
  inst.WriteSettings();
  const std::string function = "FUNCTION pg_catalog.txid_status(bigint)";
  ASSERT_EQ(AsPgSuperuser("REVOKE EXECUTE ON " + function + " FROM PUBLIC"), "");
  const ProcessResult r = RunCheck(inst, {"Velunaris.ini", "../export"});
  ASSERT_EQ(AsPgSuperuser("GRANT EXECUTE ON " + function + " TO PUBLIC"), "");

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("WARNUNG Ausgang eines im Commit abgebrochenen Laufs: nicht abfragbar "
                       "(Status -6818257)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("-> GRANT EXECUTE ON " + function + " TO "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK      Datenbank: Sitzung mit Rollback beendet"), std::string::npos)
      << r.out;
}
#endif

TEST(CheckUsage, NoArgumentPrintsUsageAndEnds2) {
  const ProcessResult r = RunProcess(MORVASK_BIN_DIR "/MorvaskCheck_SQLITE", {}, {});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.rfind("Befehlsformat: \nMorvaskCheck_<DB> <Velunaris.ini> [<ZielPfad>]\n", 0), 0u)
      << r.out;
}

}  // namespace
