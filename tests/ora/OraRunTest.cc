// Whole runs of Morvask_ORA against the recording stand-in of the client
// library: the same export file, protocol log, console and exit code as the
// runs on a real table, where a scripted cursor can stand for the table; and
// from the stand-in's record, what the database received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FakeOciFixture.h"
#include "kit/ExpectedLines.h"
#include "kit/ExpectedProtocol.h"
#include "kit/Installation.h"

namespace {

const std::string kServerDate = "05.03.2024 07:09:02";
const std::string kPassword = "Geheim!Pa55wort";

// What the protocol and the console show for a plain booking handed over
// ("200" from DTA becomes "204"), by its BewIDN; its export line is LineOf.
std::string ProtocolLine(const std::string& idn) {
  return idn + ",20261201,073105,TERM1,L1,K, 1, DTA\n";
}
std::string ConsoleLine(const std::string& idn) {
  return "ID: " + idn + ", Buchung vom 20261201 073105  uebergeben\n";
}

// The client's file and the loader's search variable of the platform the
// executable is built for (Morvask_ORA.exe runs under Wine).
const bool kWindows = std::string_view(MORVASK_ORA_EXECUTABLE).ends_with(".exe");
const char* const kClientFile = kWindows ? "oci.dll" : "libclntsh.so";
const char* const kSearchPath = kWindows ? "PATH" : "LD_LIBRARY_PATH";

// The stand-in keeps no table: the test scripts the rows the server's cursor
// would deliver, pending ones only, in key order.
class StandInDatabase : public TestDatabase {
 public:
  std::string Name() const override { return "Oracle stand-in"; }
  std::string Executable() const override { return MORVASK_ORA_EXECUTABLE; }
  std::string Net8() const override { return "ORCL"; }
  std::string Login() const override { return "scott"; }
  std::string Password() const override { return kPassword; }
  bool Exec(const std::string&) override { return false; }
  std::vector<std::vector<std::string>> Query(const std::string&) override { return {}; }
  std::string LastError() const override { return "the stand-in keeps no table"; }
  std::string FailMarkSql(const std::string&) const override { return {}; }
};

std::unique_ptr<TestDatabase> MakeStandIn(const std::string&) {
  return std::make_unique<StandInDatabase>();
}

std::string Digits(const std::string& date) {
  std::string out;
  for (char c : date)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string Column(const std::string& value) { return value == kNull ? "\\N" : value; }

// The booking as the cursor's select list delivers it: dates as 14 digits.
std::string CursorRow(const Booking& b) {
  std::vector<std::string> columns = {b.tid, b.lid, b.idn, b.sto, Digits(b.dtm), Digits(b.uhr),
                                      b.lfn, b.art, b.tas, b.era, b.kze, b.ber,
                                      b.erq, b.kst, b.qua, b.src, b.res};
  for (std::string& c : columns) c = Column(c);
  return ScriptRow(columns);
}

std::string CursorRows(const std::vector<Booking>& bookings) {
  std::string rows;
  for (const Booking& b : bookings) rows += CursorRow(b);
  return rows;
}

// The key a mark binds for a booking: trailing blanks trimmed, dates as read.
std::vector<std::string> MarkKey(const Booking& b) {
  std::string sto = b.sto;
  sto.erase(sto.find_last_not_of(' ') + 1);
  const std::string idn = "[" + b.idn + "]";
  return {idn, idn, idn, "[" + sto + "]", "[" + Digits(b.dtm) + "]",
          "[" + Digits(b.uhr) + "]", "[" + b.lfn + "]"};
}

// What the stand-in recorded of the run's changes and its commit.
struct RunRecord {
  std::vector<std::vector<std::string>> marks;  // bind values of every mark executed
  int purges = 0;
  int commits = 0;
  bool commit_after_changes = false;  // the one commit follows every mark and the purge
  bool rollback_before_commit = false;
};

class OraRunTest : public FakeOciRecording {
 protected:
  RunRecord Record() const {
    RunRecord record;
    std::map<std::string, std::string> texts;  // statement id -> text
    bool change_after_commit = false;
    for (const Call& call : Calls()) {
      const std::string text = texts[call.Get("stmt")];
      if (call.name == "Prepare") texts[call.Get("stmt")] = call.Get("text");
      if (call.name == "Execute" && text == kMarkSentText) record.marks.emplace_back();
      if (call.name == "Execute" && text == kDeleteOldText) ++record.purges;
      if (call.name == "Execute" && (text == kMarkSentText || text == kDeleteOldText))
        change_after_commit = change_after_commit || record.commits > 0;
      if (call.name == "BindValue" && text == kMarkSentText && !record.marks.empty())
        record.marks.back().push_back(call.Get("value"));
      if (call.name == "Rollback" && record.commits == 0) record.rollback_before_commit = true;
      if (call.name == "Commit") ++record.commits;
    }
    record.commit_after_changes = record.commits > 0 && !change_after_commit;
    return record;
  }

  // The rows of the cursor and the server time, plus the given script lines.
  void ScriptRun(const std::vector<Booking>& rows, const std::string& more = "") {
    Script(CursorRows(rows) + "single\t" + kServerDate + "\n" + more);
  }

  Installation inst{MakeStandIn};
};

TEST_F(OraRunTest, MixOfExportedAndFilteredBookings) {
  inst.WriteSettings();
  Booking filtered = KeptBack("1002");  // DTA 205: not handed over, still marked
  filtered.src = "dta";
  Booking p40 = HandedOver("1003");  // 40P, BewBer 1: "100"; values with commas pass unchanged
  p40.src = "40P";
  p40.ber = "1";
  p40.kst = "K,1";
  Booking other = HandedOver("1004");  // unknown source: "204"; trailing blanks trimmed
  other.src = "xy";
  other.sto = "S   ";
  other.era = "999";
  const std::vector<Booking> rows = {HandedOver("1001"), filtered, p40, other};
  ScriptRun(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(), LineOf("1001") +
                                   "1003,T1,20261201,073105,1,TERM1,L1,K,K,1,,,1,100,,01,40P,\n"
                                   "1004,S,20261201,073105,1,TERM1,L1,K,,,,,204,,01,xy,\n");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + ProtocolLine("1001") +
                                 "1003,20261201,073105,TERM1,L1,K, 1, 40P\n"
                                 "1004,20261201,073105,TERM1,L1,K, 1, xy\n" +
                                 CountLine(3) + kEnd);
  EXPECT_EQ(MaskDates(r.out), kConsoleStart + ConsoleLine("1001") +
                                  "ID: 1003, Buchung vom 20261201 073105  uebergeben\n"
                                  "ID: 1004, Buchung vom 20261201 073105  uebergeben\n"
                                  "\nAnzahl uebergebener Buchungen : 3");
  // The server's time reaches the protocol and the console unchanged.
  const std::string stored = ReadFile(inst.log_path);
  EXPECT_NE((inst.OnWindows() ? FromTextMode(stored) : stored)
                .find("\xDC" "bergabe vom " + kServerDate + "\n"),
            std::string::npos);
  EXPECT_EQ(r.out.rfind("Uebergabe am " + kServerDate + " gestartet\n", 0), 0u) << r.out;

  const RunRecord record = Record();
  std::vector<std::vector<std::string>> keys;
  for (const Booking& b : rows) keys.push_back(MarkKey(b));
  EXPECT_EQ(record.marks, keys) << "one mark per booking read, filtered ones included";
  EXPECT_EQ(record.purges, 1);
  EXPECT_EQ(record.commits, 1);
  EXPECT_TRUE(record.commit_after_changes);
  EXPECT_FALSE(record.rollback_before_commit);
}

// Rows whose key the cursor cannot hand back as stored: a NULL key column,
// trailing blanks. Each booking is exported and its mark
// sent with the key as delivered, empty texts for the NULL columns, which
// the sent mark matches with the NULLs (the stand-in counts one row each).
TEST_F(OraRunTest, EveryDeliveredBookingIsMarkedWhateverItsStoredKey) {
  inst.WriteSettings();
  std::vector<Booking> rows(6, HandedOver(""));
  rows[0].idn = "2001", rows[0].dtm = kNull;
  rows[1].idn = "2002", rows[1].uhr = kNull;
  rows[2].idn = "2003", rows[2].sto = kNull;
  rows[3].idn = "2004", rows[3].lfn = kNull;
  rows[4].idn = "2005  ";
  rows[5].idn = "2006", rows[5].sto = "T1   ", rows[5].lfn = "7 ";  // the script is tab-separated
  ScriptRun(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(), "2001,T1,,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
                               "2002,T1,20261201,,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
                               "2003,,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
                               "2004,T1,20261201,073105,,TERM1,L1,K,,,,,204,,01,DTA,\n" +
                                   LineOf("2005") +
                                   "2006,T1,20261201,073105,7,TERM1,L1,K,,,,,204,,01,DTA,\n");
  EXPECT_EQ(inst.Protocol().find("SQL_MarkTranfer"), std::string::npos) << inst.Protocol();
  const std::string dtm = "[20261201073000]", uhr = "[20261201073105]";
  const RunRecord record = Record();
  EXPECT_EQ(record.marks, (std::vector<std::vector<std::string>>{
                              {"[2001]", "[2001]", "[2001]", "[T1]", "[]", uhr, "[1]"},
                              {"[2002]", "[2002]", "[2002]", "[T1]", dtm, "[]", "[1]"},
                              {"[2003]", "[2003]", "[2003]", "[]", dtm, uhr, "[1]"},
                              {"[2004]", "[2004]", "[2004]", "[T1]", dtm, uhr, "[]"},
                              {"[2005]", "[2005]", "[2005]", "[T1]", dtm, uhr, "[1]"},
                              {"[2006]", "[2006]", "[2006]", "[T1]", dtm, uhr, "[7]"},
                          }));
  EXPECT_EQ(record.commits, 1);
  EXPECT_TRUE(record.commit_after_changes);
}

// Runs that end in the usual way or with a failure the driver reports and
// gets past: the outputs, and the commit that follows every mark.
struct ScriptedRunCase {
  const char* name;
  std::vector<std::string> pending;  // BewIDN of the rows the cursor delivers
  std::string script;                // further script lines
  std::vector<std::string> args;
  int exit_code;
  std::string export_file;
  std::string protocol;
  std::string console;  // dates masked
  std::vector<std::string> marked;  // BewIDN of every mark executed, in order
};

void PrintTo(const ScriptedRunCase& c, std::ostream* os) { *os << c.name; }

class OraScriptedRunTest : public OraRunTest,
                           public ::testing::WithParamInterface<ScriptedRunCase> {};

TEST_P(OraScriptedRunTest, OutputsAndOneCommitAfterTheLastMark) {
  const ScriptedRunCase& c = GetParam();
  inst.WriteSettings();
  std::vector<Booking> rows;
  for (const std::string& idn : c.pending) rows.push_back(HandedOver(idn));
  ScriptRun(rows, c.script);

  const ProcessResult r = inst.Run(c.args);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  ASSERT_TRUE(FileExists(inst.export_file));
  EXPECT_EQ(inst.ExportFile(), c.export_file);
  EXPECT_EQ(inst.Protocol(), c.protocol);
  EXPECT_EQ(MaskDates(r.out), c.console);

  const RunRecord record = Record();
  std::vector<std::vector<std::string>> keys;
  for (const std::string& idn : c.marked) keys.push_back(MarkKey(HandedOver(idn)));
  EXPECT_EQ(record.marks, keys);
  EXPECT_EQ(record.purges, 1);
  EXPECT_EQ(record.commits, 1);
  EXPECT_TRUE(record.commit_after_changes);
  EXPECT_FALSE(record.rollback_before_commit);
}

const ScriptedRunCase kScriptedRuns[] = {
    {"NoPendingBookings", {}, "", {"Velunaris.ini", "../export"}, 1, "",
     kStart + kTransferDate + CountLine(0) + kEnd, "", {}},
    {"RefusedMarkLeavesNoLineAndTheRunGoesOn",
     {"1001", "1002"},
     "error\texecute#1:update\t54\n",
     {"Velunaris.ini", "../export", "/D"},
     1,
     LineOf("1002"),
     kStart + kTransferDate + ProtocolLine("1001") + "Fehler 'SQL_MarkTranfer: -54, ID: 1001\n" +
         "Buchung 1001 nicht \xFC" "bergeben, Zeile aus der Zieldatei entfernt\n" +
         ProtocolLine("1002") + CountLine(1) + kEnd,
     kConsoleStart + ConsoleLine("1001") + "\nFehler 'SQL_MarkTranfer: -54\n" + ConsoleLine("1002") +
         "\nAnzahl uebergebener Buchungen : 1",
     {"1001", "1002"}},
    {"FetchErrorMidCursorEndsWith92",
     {"1001", "1002", "1003"},
     "error\tfetch:2\t1555\n",
     {"Velunaris.ini", "../export"},
     92,
     LineOf("1001"),
     kStart + kTransferDate + ProtocolLine("1001") + "Fehler beim Lesen der Buchungen: -1555\n" +
         CountLine(1) + kEnd,
     "",
     {"1001"}},
    {"FailedCommitEndsWith0",
     {"1001"},
     "error\tcommit\t3113\n",
     {"Velunaris.ini", "../export"},
     0,
     LineOf("1001"),
     kStart + kTransferDate + ProtocolLine("1001") + CountLine(1) +
         "Commit fehlgeschlagen, Fehler: -3113\n"
         "Commit ungewiss, die Zeilen dieses Laufs bleiben in der Zieldatei\n" + kEnd,
     "",
     {"1001"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, OraScriptedRunTest, ::testing::ValuesIn(kScriptedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The session ends part-way (ORA-03113 on the second mark): the commit is
// never sent, since the server has rolled the work back, and the run takes
// its lines back instead of keeping them as of an unknown outcome.
TEST_F(OraRunTest, SessionLostBeforeTheCommitTakesTheLinesBack) {
  inst.WriteSettings();
  ScriptRun({HandedOver("1001"), HandedOver("1002")}, "error\texecute#2:update\t3113\n");

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(inst.ExportFile(), "");
  EXPECT_EQ(inst.Protocol(),
            kStart + kTransferDate + ProtocolLine("1001") + ProtocolLine("1002") +
                "Fehler 'SQL_MarkTranfer: -3113, ID: 1002\n"
                "Buchung 1002 nicht \xFC" "bergeben, Zeile aus der Zieldatei entfernt\n" +
                CountLine(1) + "Commit fehlgeschlagen, Fehler: -102305\n" +
                "Zeilen dieses Laufs aus der Zieldatei entfernt (" +
                std::to_string(LineOf("1001").size()) + " Bytes)\n" + kEnd);
  EXPECT_EQ(Record().commits, 0);
}

// The connection breaks while COMMIT is in flight (ORA-03113 from the
// commit): nobody knows yet whether it was made. The run keeps its lines and
// its record with the commit's witness, the key it marked last; the next run
// asks the database about that row before it reads a booking, and keeps or
// cuts the lines by the answer, or hands nothing over while the row is
// locked by a transaction still alive.
struct SettleCase {
  const char* name;
  std::string next_script;  // what the database says in the next run
  int exit_code;
  std::string protocol;     // what the next run says of the dead run's commit
  bool lines_cut;
};

const std::string kTwoLines = LineOf("1001") + LineOf("1002");
const std::string kTwoBytes = "(" + std::to_string(kTwoLines.size()) + " Bytes)\n";
const std::vector<SettleCase> kSettleCases = {
    {"RowMarked", "single\t1\n", 1,
     "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt, seine Zeilen bleiben in der "
     "Zieldatei " + kTwoBytes, false},
    {"RowGonePurged", "", 1,
     "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt, seine Zeilen bleiben in der "
     "Zieldatei " + kTwoBytes, false},
    {"RowPending", CursorRows({HandedOver("1001"), HandedOver("1002")}) + "single\t0\n", 1,
     "Commit eines abgebrochenen Laufs nicht erfolgt, seine Zeilen aus der Zieldatei entfernt " +
         kTwoBytes, true},
    {"RowLocked", "error\texecute:select decode(BewUkz\t54\n", 94,
     "Commit eines abgebrochenen Laufs in der Datenbank noch offen, keine \xDC" "bergabe " +
         kTwoBytes, false},
    {"QuestionFailed", "error\texecute:select decode(BewUkz\t942\n", 94,
     "Ausgang des Commits eines abgebrochenen Laufs nicht abfragbar, Fehler: -942\n"
     "Commit eines abgebrochenen Laufs in der Datenbank noch offen, keine \xDC" "bergabe " +
         kTwoBytes, false},
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class OraSettleTest : public OraRunTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(OraSettleTest, CommitLostInFlightIsSettledByTheNextRun) {
  const SettleCase& c = GetParam();
  inst.WriteSettings();
  ScriptRun({HandedOver("1001"), HandedOver("1002")}, "error\tcommit\t3113\n");
  const ProcessResult lost = inst.Run({"Velunaris.ini", "../export"});
  ASSERT_EQ(lost.exit_code, 0) << lost.out;
  ASSERT_EQ(inst.ExportFile(), kTwoLines);
  const std::string lost_protocol = inst.Protocol();
  if (lost_protocol.find("Kein Laufvermerk") != std::string::npos) {
    GTEST_SKIP() << "no run record on this file system";
  }
  EXPECT_NE(lost_protocol.find("Commit fehlgeschlagen, Fehler: -3113\nCommit ungewiss, die "
                               "Zeilen dieses Laufs bleiben in der Zieldatei\n"),
            std::string::npos)
      << lost_protocol;

  ClearLog();
  Script(c.next_script);
  const ProcessResult next = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(next.exit_code, c.exit_code) << next.out;
  const std::string protocol = inst.Protocol().substr(lost_protocol.size());
  EXPECT_NE(protocol.find(c.protocol), std::string::npos) << protocol;
  // The question names the row the lost run marked last, as its mark found it.
  std::vector<std::string> asked;
  std::string witness_stmt;
  for (const Call& call : Calls()) {
    if (call.name == "Prepare" && call.Get("text").starts_with("select decode(BewUkz,4,1,0) "))
      witness_stmt = call.Get("stmt");
    if (call.name == "BindValue" && call.Get("stmt") == witness_stmt) asked.push_back(call.Get("value"));
  }
  EXPECT_EQ(asked, MarkKey(HandedOver("1002")));
  // Lines once each: kept, or cut and written again; while open, untouched.
  EXPECT_EQ(inst.ExportFile(), kTwoLines);
  EXPECT_EQ(Record().commits, c.exit_code == 94 ? 0 : 1);
  EXPECT_EQ(Record().marks.size(), c.lines_cut ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, OraSettleTest, ::testing::ValuesIn(kSettleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed login: exit 96, its status on the console and in the protocol,
// the password nowhere, no export file.
void ExpectLoginFailed(const Installation& inst, const ProcessResult& r, const std::string& status) {
  EXPECT_EQ(r.exit_code, 96) << r.out;
  const std::string message = "Datenbankverbindung fehlgeschlagen, Fehler: " + status + "\n";
  EXPECT_TRUE(r.out.size() >= message.size() &&
              r.out.compare(r.out.size() - message.size(), message.size(), message) == 0)
      << r.out;
  EXPECT_EQ(inst.Protocol(), kStart + message + "Verbinden mit Datenbank fehlgeschlagen\n");
  EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(inst.log_path).find(kPassword), std::string::npos);
  EXPECT_FALSE(FileExists(inst.export_file));
}

TEST_F(OraRunTest, LoginRefusedByTheServer) {
  inst.WriteSettings();
  Script("error\tlogon\t1017\n");

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  ExpectLoginFailed(inst, r, "-1017");
  EXPECT_EQ(r.out, "Datenbankverbindung fehlgeschlagen, Fehler: -1017\n");
  const auto logon = Calls("Logon");
  ASSERT_EQ(logon.size(), 1u);
  EXPECT_EQ(logon[0].Get("password"), "[" + kPassword + "]") << "the settings reached the client";
  EXPECT_TRUE(Calls("Prepare").empty());
  EXPECT_TRUE(Calls("Commit").empty());
}

TEST_F(OraRunTest, ClientLibraryMissing) {
  inst.WriteSettings();
  const std::string library = inst.root + "/instantclient_21_13/" + kClientFile;
  setenv("MORVASK_OCI_LIB", library.c_str(), 1);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  ExpectLoginFailed(inst, r, "-102301");
  const std::string head = "Oracle-Client nicht geladen: Bibliothek \"" + library + "\" nicht ladbar (";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(").\nOracle Instant Client installieren und sein Verzeichnis in " +
                       std::string(kSearchPath) + " aufnehmen oder MORVASK_OCI_LIB auf den vollen Pfad der "
                       "Bibliothek setzen.\nDatenbankverbindung fehlgeschlagen, Fehler: -102301\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Calls().empty()) << "no stand-in was loaded";
}

}  // namespace
