// Whole runs of Morvask_ORA against the client stand-in evaluating the
// program's statements on its table: the export file, protocol log, console
// and exit code, the table afterwards as another session sees it, and from
// the stand-in's record what the database received. Failures the table
// cannot make (a lost connection, a refused commit) are scripted on top.
// The cases every backend shares run on the stand-in in tests/e2e; these
// are the ones that look at what only Oracle has.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FakeOciFixture.h"
#include "OraTestDatabase.h"
#include "kit/ExpectedLines.h"
#include "kit/ExpectedProtocol.h"
#include "kit/Installation.h"

namespace {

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

// The stand-in's table for this binary's executable and client.
std::unique_ptr<TestDatabase> MakeRunDatabase(const std::string& run_dir) {
  return std::make_unique<OraTestDatabase>(run_dir, MORVASK_ORA_EXECUTABLE, MORVASK_FAKE_OCI_PATH);
}

// The BewIDN before the first comma of each export line.
std::vector<std::string> ExportedIds(const std::string& file) {
  std::vector<std::string> ids;
  for (const std::string& line : SplitLines(file).lines)
    ids.push_back(line.substr(0, line.find(',')));
  return ids;
}

// What the stand-in recorded of the run's changes and its commit.
struct RunRecord {
  int marks_by_address = 0;              // the mark of the row the cursor delivered last
  int marks_by_key = 0;                  // a mark by a key of the caller's
  std::vector<std::string> mark_access;  // how the server reached each mark's row
  int purges = 0;
  int commits = 0;
  bool commit_after_changes = false;  // the one commit follows every mark and the purge
  bool rollback_before_commit = false;
};

class OraRunTest : public FakeOciRecording {
 protected:
  void SetUp() override {
    FakeOciRecording::SetUp();
    Db().Activate();
  }
  OraTestDatabase& Db() { return static_cast<OraTestDatabase&>(*inst.db); }

  RunRecord Record() const {
    RunRecord record;
    std::map<std::string, std::string> texts;  // statement id -> text
    std::string executed;                      // the text of the statement executed last
    bool change_after_commit = false;
    for (const Call& call : Calls()) {
      const std::string text = texts[call.Get("stmt")];
      if (call.name == "Prepare") texts[call.Get("stmt")] = call.Get("text");
      if (call.name == "Execute") {
        executed = text;
        // An array DML marks once per element.
        const int marks = std::max(1, std::stoi(call.Get("iters")));
        if (text == kMarkByAddressSent) record.marks_by_address += marks;
        if (text == kMarkSentText) record.marks_by_key += marks;
        if (text == kDeleteOldText) ++record.purges;
        if (text == kMarkByAddressSent || text == kMarkSentText || text == kDeleteOldText)
          change_after_commit = change_after_commit || record.commits > 0;
      }
      if (call.name == "Access" && (text == kMarkByAddressSent || text == kMarkSentText))
        record.mark_access.push_back(call.Get("path"));
      if (call.name == "Rollback" && record.commits == 0) record.rollback_before_commit = true;
      if (call.name == "Commit") ++record.commits;
    }
    record.commit_after_changes = record.commits > 0 && !change_after_commit;
    return record;
  }

  Installation inst{MakeRunDatabase};
};

// Values with a line feed or a carriage return, in a key too: each booking
// is handed over once, on one line, those bytes as blanks, named once in the
// protocol and on the console; its row is marked by its address.
TEST_F(OraRunTest, LineBreaksInValuesBecomeBlanksAndAreNamed) {
  inst.WriteSettings();
  Booking res = HandedOver("1001");
  res.res = "a\nb";
  Booking kst = HandedOver("1002");
  kst.kst = "x\r\ny";
  Booking key = HandedOver("1003\n4");
  inst.Insert({HandedOver("1000"), res, kst, key, HandedOver("1009")});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(), LineOf("1000") +
                                   "1001,T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,a b\n"
                                   "1002,T1,20261201,073105,1,TERM1,L1,K,x  y,,,,204,,01,DTA,\n" +
                                   LineOf("1003 4") + LineOf("1009"));
  const std::string note = ": Zeilenumbruch oder NUL in einem Wert durch Leerzeichen ersetzt\n";
  std::string protocol = kStart + kTransferDate + ProtocolLine("1000");
  std::string console = kConsoleStart + ConsoleLine("1000");
  for (const std::string idn : {"1001", "1002", "1003 4"}) {
    protocol += ProtocolLine(idn) + "Buchung " + idn + note;
    console += ConsoleLine(idn) + "Buchung " + idn + note;
  }
  EXPECT_EQ(inst.Protocol(), protocol + ProtocolLine("1009") + CountLine(5) + kEnd);
  EXPECT_EQ(MaskDates(r.out),
            console + ConsoleLine("1009") + "\nAnzahl uebergebener Buchungen : 5");
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(Record().marks_by_address, 5);
}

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
  Booking transferred = HandedOver("0999");  // already handed over: not read again
  transferred.ukz = "4";
  Booking old = transferred;  // transferred long ago: purged
  old.idn = "0998";
  old.dat = "2020-01-15 08:00:00";
  inst.Insert({other, p40, filtered, HandedOver("1001"), transferred, old});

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
  // The server's time (SYSDATE) reaches the protocol and the console alike.
  const std::string stored = ReadFile(inst.log_path);
  const std::string protocol = inst.OnWindows() ? FromTextMode(stored) : stored;
  const std::string transfer =
      "\xDC"
      "bergabe vom ";
  const size_t at = protocol.find(transfer);
  ASSERT_NE(at, std::string::npos) << protocol;
  const std::string server_time = protocol.substr(at + transfer.size(), 19);
  EXPECT_EQ(MaskDates(server_time), "<DATE>");
  EXPECT_EQ(r.out.rfind("Uebergabe am " + server_time + " gestartet\n", 0), 0u) << r.out;

  const auto rows = inst.db->Query(
      "SELECT BewIDN, BewUkz, CASE WHEN BewUdt IS NULL THEN 0 ELSE 1 END FROM Zkr321Bew "
      "ORDER BY BewIDN");
  const std::vector<std::vector<std::string>> expected = {{"0999", "4", "0"},
                                                          {"1001", "4", "1"},
                                                          {"1002", "4", "1"},
                                                          {"1003", "4", "1"},
                                                          {"1004", "4", "1"}};
  EXPECT_EQ(rows, expected);
  const RunRecord record = Record();
  EXPECT_EQ(record.marks_by_address, 4) << "one mark per booking read, filtered ones included";
  EXPECT_EQ(record.marks_by_key, 0);
  EXPECT_EQ(record.mark_access, std::vector<std::string>(4, "rowid"));
  EXPECT_EQ(record.purges, 1);
  EXPECT_EQ(record.commits, 1);
  EXPECT_TRUE(record.commit_after_changes);
  EXPECT_FALSE(record.rollback_before_commit);

  // A second run finds nothing more to hand over.
  const std::string after_first = inst.ExportFile();
  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(inst.ExportFile(), after_first);
}

// Rows whose key the fetch cannot hand back as stored: NULL key columns,
// trailing blanks and tabs. Each is exported once and marked in the same
// run; the next run has nothing to hand over.
TEST_F(OraRunTest, EveryDeliveredBookingIsMarkedWhateverItsStoredKey) {
  inst.WriteSettings();
  std::vector<Booking> rows(6, HandedOver(""));
  rows[0].idn = "2001", rows[0].dtm = kNull;
  rows[1].idn = "2002", rows[1].uhr = kNull;
  rows[2].idn = "2003", rows[2].sto = kNull;
  rows[3].idn = "2004", rows[3].lfn = kNull;
  rows[4].idn = "2005  ";
  rows[5].idn = "2006", rows[5].sto = "T1\t  ", rows[5].lfn = "7\t ";
  inst.Insert(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(),
            "2001,T1,,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
            "2002,T1,20261201,,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
            "2003,,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"
            "2004,T1,20261201,073105,,TERM1,L1,K,,,,,204,,01,DTA,\n" +
                LineOf("2005") + "2006,T1,20261201,073105,7,TERM1,L1,K,,,,,204,,01,DTA,\n");
  EXPECT_EQ(inst.Protocol().find("SQL_MarkTranfer"), std::string::npos) << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(Record().mark_access, std::vector<std::string>(6, "rowid"));

  const std::string exported = inst.ExportFile();
  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_EQ(inst.ExportFile(), exported);
}

// The keys a mark by key misses, on an installation whose session compares
// linguistically (a German case-insensitive sort) and whose columns are
// wider than the program's buffers: each booking is handed over once, in
// the order the session sorts, and the next run finds nothing.
TEST_F(OraRunTest, LinguisticSessionAndWideColumnsHandEachBookingOverOnce) {
  Db().Declare({{"BewIDN VARCHAR2(50)", "BewIDN VARCHAR2(60)"},
                {"BewSto VARCHAR2(8)", "BewSto VARCHAR2(10)"},
                {"BewLfn VARCHAR2(3)", "BewLfn VARCHAR2(5)"}});
  Db().SetSession("LINGUISTIC", "GERMAN_CI");
  inst.WriteSettings();
  const std::string long_idn = "K" + std::string(54, '7');
  std::vector<Booking> rows(5, HandedOver(""));
  rows[0].idn = "k-3";
  rows[1].idn = "K2";
  rows[2].idn = long_idn;
  rows[3].idn = "K1", rows[3].sto = "ABCDEFGHIJ";
  rows[4].idn = "K4", rows[4].lfn = "12345";
  inst.Insert(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(ExportedIds(inst.ExportFile()),
            (std::vector<std::string>{"K1", "K2", "k-3", "K4", long_idn.substr(0, 50)}));
  EXPECT_EQ(inst.Protocol().find("SQL_MarkTranfer"), std::string::npos) << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(Record().mark_access, std::vector<std::string>(5, "rowid"));

  const std::string exported = inst.ExportFile();
  EXPECT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);
  EXPECT_EQ(inst.ExportFile(), exported);
}

// Marks in flight: a run whose marks go to the server as one array per
// window writes and says the same bytes as one whose marks each wait for
// their answer: refused marks at a window's start, middle and end, two in a
// row, bookings the filter leaves out, and the run after the marks are
// allowed again. The server sees one execute per window.
TEST_F(OraRunTest, MarksInFlightSayAndWriteWhatAWaitingRunDoes) {
  std::vector<Booking> bookings;
  for (int i = 0; i < 23; ++i) {
    Booking b = HandedOver(std::to_string(1000 + i));
    if (i % 5 == 2) b.era = "300";  // left out by the filter, marked all the same
    bookings.push_back(b);
  }
  struct Outcome {
    RunsSeen runs;
    int mark_executes = 0;
  };
  auto run_with_window = [&](const char* window, const char* script = "") {
    Script(script);
    Installation at{MakeRunDatabase};
    static_cast<OraTestDatabase&>(*at.db).Activate();
    at.WriteSettings();
    at.Insert(bookings);
    for (const char* idn : {"1003", "1004", "1007", "1008", "1020", "1022"}) {
      EXPECT_TRUE(at.db->Exec(at.db->FailMarkSql(idn))) << at.db->LastError();
    }
    ClearLog();
    ::setenv("MORVASK_MARK_WINDOW", window, 1);
    Outcome outcome;
    for (int run = 0; run < 2; ++run) {
      if (run == 1) {
        EXPECT_TRUE(at.db->Exec(at.db->AllowMarksSql())) << at.db->LastError();
      }
      outcome.runs.Add(at, at.Run({"Velunaris.ini", "../export", "/D"}));
    }
    ::unsetenv("MORVASK_MARK_WINDOW");
    EXPECT_TRUE(at.Pending().empty());
    std::map<std::string, std::string> texts;
    for (const Call& call : Calls()) {
      if (call.name == "Prepare") texts[call.Get("stmt")] = call.Get("text");
      if (call.name == "Execute" && texts[call.Get("stmt")] == kMarkByAddressSent)
        ++outcome.mark_executes;
    }
    return outcome;
  };

  const Outcome waiting = run_with_window("1");
  EXPECT_EQ(waiting.runs.exits, (std::vector<int>{1, 1}));
  EXPECT_EQ(CountLines(waiting.runs.files[1]).size(), 18u);  // every booking not left out, once
  EXPECT_EQ(waiting.mark_executes, 23 + 6);                  // one per mark
  for (const auto& [window, executes] : {std::pair{"4", 6 + 2}, {"5", 5 + 2}, {"256", 1 + 1}}) {
    SCOPED_TRACE(std::string("window of ") + window);
    const Outcome in_flight = run_with_window(window);
    ExpectSameRuns(in_flight.runs, waiting.runs);
    EXPECT_EQ(in_flight.mark_executes, executes);  // one per window
  }
  // A server before 12.1 applies a window's array but counts no rows per
  // element: no mark may then be taken for refused while it stands in the
  // transaction. The first window's marks run again alone for their counts,
  // every later mark goes alone, and the bytes are a waiting run's.
  for (const char* window : {"4", "256"}) {
    SCOPED_TRACE(std::string("server 11.2, window of ") + window);
    const Outcome old_server = run_with_window(window, "release\t11.2\n");
    ExpectSameRuns(old_server.runs, waiting.runs);
  }
}

// Runs that meet a failure the driver reports and gets past: the outputs,
// the table afterwards, and the commit that follows every mark.
struct FailureRunCase {
  const char* name;
  std::vector<std::string> pending;  // BewIDN of the pending rows
  std::string script;                // errors on top of the table
  std::vector<std::string> args;
  int exit_code;
  std::string export_file;
  std::string protocol;
  std::string console;  // dates masked
  int marks;            // marks executed
  std::vector<std::string> pending_after;
};

void PrintTo(const FailureRunCase& c, std::ostream* os) { *os << c.name; }

class OraFailureRunTest : public OraRunTest,
                          public ::testing::WithParamInterface<FailureRunCase> {};

TEST_P(OraFailureRunTest, OutputsTableAndOneCommitAfterTheLastMark) {
  const FailureRunCase& c = GetParam();
  inst.WriteSettings();
  std::vector<Booking> rows;
  for (const std::string& idn : c.pending) rows.push_back(HandedOver(idn));
  inst.Insert(rows);
  Script(c.script);

  const ProcessResult r = inst.Run(c.args);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  ASSERT_TRUE(FileExists(inst.export_file));
  EXPECT_EQ(inst.ExportFile(), c.export_file);
  EXPECT_EQ(inst.Protocol(), c.protocol);
  EXPECT_EQ(MaskDates(r.out), c.console);
  EXPECT_EQ(inst.Pending(), c.pending_after);

  const RunRecord record = Record();
  EXPECT_EQ(record.marks_by_address, c.marks);
  EXPECT_EQ(record.marks_by_key, 0);
  EXPECT_EQ(record.purges, 1);
  EXPECT_EQ(record.commits, 1);
  EXPECT_TRUE(record.commit_after_changes);
  EXPECT_FALSE(record.rollback_before_commit);
}

const FailureRunCase kFailureRuns[] = {
    {"NoPendingBookings",
     {},
     "",
     {"Velunaris.ini", "../export"},
     1,
     "",
     kStart + kTransferDate + CountLine(0) + kEnd,
     "",
     0,
     {}},
    {"RefusedMarkLeavesNoLineAndTheRunGoesOn",
     {"1001", "1002"},
     "error\texecute#1:update\t54\n",
     {"Velunaris.ini", "../export", "/D"},
     1,
     LineOf("1002"),
     kStart + kTransferDate + ProtocolLine("1001") + "Fehler 'SQL_MarkTranfer: -54, ID: 1001\n" +
         "Buchung 1001 nicht \xFC"
         "bergeben, Zeile aus der Zieldatei entfernt\n" +
         ProtocolLine("1002") + CountLine(1) + kEnd,
     kConsoleStart + ConsoleLine("1001") + "\nFehler 'SQL_MarkTranfer: -54\n" +
         ConsoleLine("1002") + "\nAnzahl uebergebener Buchungen : 1",
     2,
     {"1001"}},
    {"FetchErrorMidCursorEndsWith92",
     {"1001", "1002", "1003"},
     "error\tfetch:2\t1555\n",
     {"Velunaris.ini", "../export"},
     92,
     LineOf("1001"),
     kStart + kTransferDate + ProtocolLine("1001") + "Fehler beim Lesen der Buchungen: -1555\n" +
         CountLine(1) + kEnd,
     "",
     1,
     {"1002", "1003"}},
    {"FailedCommitEndsWith0",
     {"1001"},
     "error\tcommit\t3113\n",
     {"Velunaris.ini", "../export"},
     0,
     LineOf("1001"),
     kStart + kTransferDate + ProtocolLine("1001") + CountLine(1) +
         "Commit fehlgeschlagen, Fehler: -3113\n"
         "Commit ungewiss, die Zeilen dieses Laufs bleiben in der Zieldatei\n" +
         kEnd,
     "",
     1,
     {"1001"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, OraFailureRunTest, ::testing::ValuesIn(kFailureRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The session ends part-way (ORA-03113 on the second mark): the commit is
// never sent, since the server has rolled the work back, and the run takes
// its lines back instead of keeping them as of an unknown outcome.
TEST_F(OraRunTest, SessionLostBeforeTheCommitTakesTheLinesBack) {
  inst.WriteSettings();
  inst.Insert({HandedOver("1001"), HandedOver("1002")});
  Script("error\texecute#2:update\t3113\n");

  // Each mark waiting for its answer: the second one meets the lost session.
  ::setenv("MORVASK_MARK_WINDOW", "1", 1);
  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});
  ::unsetenv("MORVASK_MARK_WINDOW");

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(inst.ExportFile(), "");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + ProtocolLine("1001") + ProtocolLine("1002") +
                                 "Fehler 'SQL_MarkTranfer: -3113, ID: 1002\n"
                                 "Buchung 1002 nicht \xFC"
                                 "bergeben, Zeile aus der Zieldatei entfernt\n" +
                                 CountLine(1) + "Commit fehlgeschlagen, Fehler: -102305\n" +
                                 "Zeilen dieses Laufs aus der Zieldatei entfernt (" +
                                 std::to_string(LineOf("1001").size()) + " Bytes)\n" + kEnd);
  EXPECT_EQ(Record().commits, 0);
  EXPECT_EQ(inst.Pending(), (std::vector<std::string>{"1001", "1002"}));
}

// The same with the marks in flight: the server's answer to the window's
// array is the lost session, for every mark in it. Each line comes out as
// its mark's answer is said, nothing is committed, both bookings stay
// pending.
TEST_F(OraRunTest, SessionLostWithMarksInFlightTakesEveryLineBack) {
  inst.WriteSettings();
  inst.Insert({HandedOver("1001"), HandedOver("1002")});
  Script("error\texecute#2:update\t3113\n");

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(inst.ExportFile(), "");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + ProtocolLine("1001") +
                                 "Fehler 'SQL_MarkTranfer: -3113, ID: 1001\n"
                                 "Buchung 1001 nicht \xFC"
                                 "bergeben, Zeile aus der Zieldatei entfernt\n" +
                                 ProtocolLine("1002") +
                                 "Fehler 'SQL_MarkTranfer: -3113, ID: 1002\n"
                                 "Buchung 1002 nicht \xFC"
                                 "bergeben, Zeile aus der Zieldatei entfernt\n" +
                                 CountLine(0) + "Commit fehlgeschlagen, Fehler: -102305\n" + kEnd);
  EXPECT_EQ(Record().commits, 0);
  EXPECT_EQ(inst.Pending(), (std::vector<std::string>{"1001", "1002"}));
}

// A server before 12.1 applied the window's array, and a mark it then
// refuses when it runs alone for its count (a trigger that allows a row one
// mark) stands in the transaction while its line comes out: the run commits
// nothing and takes every line back; the next run hands both bookings over.
TEST_F(OraRunTest, MarkAppliedButRefusedAloneOnAnOldServerCommitsNothing) {
  inst.WriteSettings();
  inst.Insert({HandedOver("1001"), HandedOver("1002")});
  Script("release\t11.2\nerror\texecute#3:update\t20001\n");

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(inst.ExportFile(), "") << inst.Protocol();
  EXPECT_NE(inst.Protocol().find("Commit fehlgeschlagen, Fehler: -102306\n"), std::string::npos)
      << inst.Protocol();
  EXPECT_EQ(Record().commits, 0);
  EXPECT_EQ(inst.Pending(), (std::vector<std::string>{"1001", "1002"}));

  Script("release\t11.2\n");
  ClearLog();
  const ProcessResult next = inst.Run({"Velunaris.ini", "../export", "/D"});
  // Everything the second run left, should it not be what a run on a sound
  // server leaves: its console, the protocol of both runs, and what the
  // stand-in received.
  const std::string seen = "console:\n" + next.out + "protocol:\n" + inst.Protocol() +
                           "calls of the second run:\n" + ReadFile(log_.string());
  EXPECT_EQ(next.exit_code, 1) << seen;
  EXPECT_EQ(inst.ExportFile(), LineOf("1001") + LineOf("1002")) << seen;
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{}) << seen;
}

// The connection breaks while COMMIT is in flight (ORA-03113 from the
// commit): nobody knows yet whether it was made. The run keeps its lines and
// its record with the commit's witness, the rows it marked first and last by
// their addresses; the next run asks the database about those rows before it
// reads a booking, and keeps or cuts the lines by the answer, or hands
// nothing over while a row is locked by a transaction still alive.
struct SettleCase {
  const char* name;
  bool committed;           // whether the lost commit was made
  bool old_bookings;        // the lost run's purge removes what it marked
  std::string next_script;  // what the database says in the next run beyond its table
  int exit_code;
  std::string protocol;  // what the next run says of the dead run's commit
  bool lines_cut;
};

const std::string kTwoLines = LineOf("1001") + LineOf("1002");
const std::string kTwoBytes = "(" + std::to_string(kTwoLines.size()) + " Bytes)\n";
const std::string kConfirmed =
    "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt, seine Zeilen bleiben in der "
    "Zieldatei " +
    kTwoBytes;
const std::string kStillOpen =
    "Commit eines abgebrochenen Laufs in der Datenbank noch offen, keine \xDC"
    "bergabe " +
    kTwoBytes;
const std::vector<SettleCase> kSettleCases = {
    {"RowMarked", true, false, "", 1, kConfirmed, false},
    // The run's own purge freed the addresses: a booking sent again could
    // stand there now. Nothing can be told; the lines stay.
    {"RowGonePurged", true, true, "", 1,
     "Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in der Zieldatei " +
         kTwoBytes,
     false},
    {"RowPending", false, false, "", 1,
     "Commit eines abgebrochenen Laufs nicht erfolgt, seine Zeilen aus der Zieldatei entfernt " +
         kTwoBytes,
     true},
    {"RowLocked", false, false, "error\texecute:select decode(BewUkz\t54\n", 94, kStillOpen, false},
    {"QuestionFailed", false, false, "error\texecute:select decode(BewUkz\t942\n", 94,
     "Ausgang des Commits eines abgebrochenen Laufs nicht abfragbar, Fehler: -942\n" + kStillOpen,
     false},
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class OraSettleTest : public OraRunTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(OraSettleTest, CommitLostInFlightIsSettledByTheNextRun) {
  const SettleCase& c = GetParam();
  inst.WriteSettings();
  std::vector<Booking> rows = {HandedOver("1001"), HandedOver("1002")};
  if (c.old_bookings)
    for (Booking& b : rows) b.dat = "2020-01-15 08:00:00";
  inst.Insert(rows);
  std::map<std::string, std::string> address;  // of each booking's row
  for (const oraeval::StoredRow& row : Db().Committed().rows)
    address[*oraeval::TextOfColumnValue(row.values[2])] = "[" + row.rowid + "]";
  Script(c.committed ? "error\tcommitted\t3113\n" : "error\tcommit\t3113\n");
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
  // The question names the rows the lost run marked first and last, as
  // their marks found them: by their addresses, first the first.
  std::vector<std::string> asked, access;
  std::string witness_stmt;
  for (const Call& call : Calls()) {
    if (call.name == "Prepare" && call.Get("text").starts_with("select decode(BewUkz,4,1,0),") &&
        call.Get("text").ends_with(" for update nowait"))
      witness_stmt = call.Get("stmt");
    if (call.Get("stmt") != witness_stmt) continue;
    if (call.name == "BindValue") asked.push_back(call.Get("value"));
    if (call.name == "Access") access.push_back(call.Get("path"));
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], address["1001"]);
  if (asked.size() > 1) {
    EXPECT_EQ(asked, (std::vector<std::string>{address["1001"], address["1002"]}));
  }
  if (c.exit_code != 94) {
    EXPECT_EQ(access, std::vector<std::string>(asked.size(), "rowid"));
  }
  // Lines once each: kept, or cut and written again; while open, untouched.
  EXPECT_EQ(inst.ExportFile(), kTwoLines);
  EXPECT_EQ(Record().commits, c.exit_code == 94 ? 0 : 1);
  EXPECT_EQ(Record().marks_by_address, c.lines_cut ? 2 : 0);
  EXPECT_EQ(inst.Pending(), c.exit_code == 94 ? (std::vector<std::string>{"1001", "1002"})
                                              : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, OraSettleTest, ::testing::ValuesIn(kSettleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run loses its commit in flight, made or not, and the table changes
// before the next run: what the witness rows hold then must not fool the
// next run into cutting committed lines (bookings lost) or into keeping
// lines that were never committed (bookings twice). Three bookings, W1 the
// first the run marks (1001) and W2 the last (1003).
struct DeadRunCase {
  const char* name;
  bool committed;                                  // the lost commit was made
  bool old_bookings = false;                       // older than the purge limit
  std::function<void(Installation&)> before_run;   // the table before the lost run
  std::function<void(Installation&)> before_next;  // the table before the next run
  std::string settled;                             // the next run's protocol says
  std::map<std::string, int> times;                // a BewIDN's lines where not 1
  bool older_record = false;  // the record as older builds wrote it: W2's address alone
  bool bewudt_date = false;   // BewUdt declared DATE: mark times to the second
  int bookings = 3;           // 1001, 1002, ... W2 is the last
};

void PrintTo(const DeadRunCase& c, std::ostream* os) {
  *os << c.name << (c.committed ? ", committed" : ", not committed");
}

void ExecOn(Installation& inst, const std::string& sql) {
  ASSERT_TRUE(inst.db->Exec(sql)) << sql << ": " << inst.db->LastError();
}

const std::string kSettledCommitted =
    "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt";
const std::string kSettledNotCommitted = "Commit eines abgebrochenen Laufs nicht erfolgt";
const std::string kSettledUnknown = "Commit eines abgebrochenen Laufs ungewiss";

std::vector<DeadRunCase> DeadRunCases() {
  const auto older_twin = [](Installation& inst) {
    // Transferred long ago, with W2's key.
    Booking twin = HandedOver("1003");
    twin.tid = "OLDTWIN";
    twin.ukz = "4";
    inst.Insert({twin});
    ExecOn(inst,
           "UPDATE Zkr321Bew SET BewUdt='2026-01-01 00:00:00.000000' "
           "WHERE BewTID='OLDTWIN'");
  };
  const auto w2_deleted = [](Installation& inst) {
    ExecOn(inst, "DELETE FROM Zkr321Bew WHERE BewIDN='1003'");
  };
  const auto w2_marked_by_other = [](Installation& inst) {
    ExecOn(inst,
           "UPDATE Zkr321Bew SET BewUkz=4, BewUdt='2099-01-01 00:00:00.000000' "
           "WHERE BewIDN='1003'");
  };
  const auto w2_reset = [](Installation& inst) {
    ExecOn(inst, "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL WHERE BewIDN='1003'");
  };
  const auto ends_deleted = [](Installation& inst) {
    ExecOn(inst, "DELETE FROM Zkr321Bew WHERE BewIDN IN ('1001','1003')");
  };
  std::vector<DeadRunCase> cases;
  for (const bool committed : {true, false}) {
    const std::string settled = committed ? kSettledCommitted : kSettledNotCommitted;
    // A doubt keeps the lines of a run that had not committed: its bookings
    // still pending are handed over a second time, never lost.
    const std::map<std::string, int> doubt =
        committed ? std::map<std::string, int>{}
                  : std::map<std::string, int>{{"1001", 2}, {"1002", 2}, {"1003", 2}};
    std::map<std::string, int> w2_theirs = doubt;
    if (!committed) w2_theirs["1003"] = 1;
    cases.push_back(
        {"OlderTransferredTwinOfW2", committed, false, older_twin, nullptr, settled, {}});
    // Deleted, or marked by another transaction, after the lost run: that
    // proves nothing of its commit. Not committed, the lines stay and W1 and
    // the booking between are handed over again.
    cases.push_back({"W2Deleted", committed, false, nullptr, w2_deleted,
                     committed ? kSettledCommitted : kSettledUnknown, w2_theirs});
    cases.push_back({"W2MarkedByAnother", committed, false, nullptr, w2_marked_by_other,
                     committed ? kSettledCommitted : kSettledUnknown, w2_theirs});
    // Committed: the installation asked for the booking once more by
    // resetting it, so it is handed over a second time.
    cases.push_back(
        {"W2ResetToPending", committed, false, nullptr, w2_reset, settled,
         committed ? std::map<std::string, int>{{"1003", 2}} : std::map<std::string, int>{}});
    // Rows the run's own purge removed prove nothing: a booking sent again
    // can take a freed address.
    cases.push_back({"EveryRowOlderThanThePurgeLimit", committed, true, nullptr, nullptr,
                     kSettledUnknown, doubt});
    // One row by its address: it can be marked, deleted or reset by others.
    cases.push_back(
        {"RecordOfAnOlderBuild", committed, false, nullptr, nullptr, kSettledUnknown, doubt, true});
    // Keys edited after the lost run (a reload that renumbered, an
    // operator's fix): other rows at the witness addresses, never
    // "bestaetigt" for a run that did not commit.
    cases.push_back({"EndsKeysEditedPurgeLimit", committed, true, nullptr,
                     [](Installation& inst) {
                       ExecOn(inst,
                              "UPDATE Zkr321Bew SET BewLfn='9' WHERE BewIDN IN ('1001','1003')");
                     },
                     kSettledUnknown, doubt});
    cases.push_back(
        {"W2ResetToPendingBewUdtDate", committed, false, nullptr, w2_reset, settled,
         committed ? std::map<std::string, int>{{"1003", 2}} : std::map<std::string, int>{}, false,
         true});
  }
  // Both ends gone or reset after the commit: the mark between them (1002)
  // still tells. Reset ones were asked for again.
  cases.push_back({"BothEndsDeleted", true, false, nullptr, ends_deleted, kSettledCommitted, {}});
  cases.push_back({"BothEndsReset",
                   true,
                   false,
                   nullptr,
                   [](Installation& inst) {
                     ExecOn(inst,
                            "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL "
                            "WHERE BewIDN IN ('1001','1003')");
                   },
                   kSettledCommitted,
                   {{"1001", 2}, {"1003", 2}}});
  // The run's own purge removed its rows; the same bookings are sent again
  // and take the freed addresses, pending with the same keys. Each row, the
  // purged and the new, stands once.
  cases.push_back(
      {"PurgedThenSentAgainAtTheFreedAddresses",
       true,
       true,
       nullptr,
       [](Installation& inst) {
         std::vector<Booking> again = {HandedOver("1001"), HandedOver("1002"), HandedOver("1003")};
         for (Booking& b : again) b.dat = "2020-01-15 08:00:00";
         inst.Insert(again);
       },
       kSettledUnknown,
       {{"1001", 2}, {"1002", 2}, {"1003", 2}}});
  // After the commit others reset W1 to pending and delete W2 (and the
  // booking between): in a run of two, or with the middle gone too, nothing
  // tells; the lines stay. W1, asked for again, comes a second time.
  for (const bool keep_mark_time : {true, false}) {
    const std::string reset_w1 =
        keep_mark_time ? "UPDATE Zkr321Bew SET BewUkz=NULL WHERE BewIDN='1001'"
                       : "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL WHERE BewIDN='1001'";
    const auto edit = [reset_w1](const std::string& deleted) {
      return [reset_w1, deleted](Installation& inst) {
        ExecOn(inst, reset_w1);
        ExecOn(inst, "DELETE FROM Zkr321Bew WHERE BewIDN IN (" + deleted + ")");
      };
    };
    DeadRunCase two{keep_mark_time ? "TwoRowsW1ResetW2DeletedBewUdtKept"
                                   : "TwoRowsW1ResetW2DeletedBewUdtCleared",
                    true,
                    false,
                    nullptr,
                    edit("'1002'"),
                    kSettledUnknown,
                    {{"1001", 2}}};
    two.bookings = 2;
    cases.push_back(two);
    cases.push_back({keep_mark_time ? "ThreeRowsW1ResetW2DeletedBewUdtKept"
                                    : "ThreeRowsW1ResetW2DeletedBewUdtCleared",
                     true,
                     false,
                     nullptr,
                     edit("'1003'"),
                     kSettledCommitted,
                     {{"1001", 2}}});
    cases.push_back({keep_mark_time ? "ThreeRowsW1ResetOthersDeletedBewUdtKept"
                                    : "ThreeRowsW1ResetOthersDeletedBewUdtCleared",
                     true,
                     false,
                     nullptr,
                     edit("'1002','1003'"),
                     kSettledUnknown,
                     {{"1001", 2}}});
  }
  // Both ends deleted after a run that did not commit: nothing is left to
  // tell. The lines stay, never cut; 1002 stands twice (the doubt's cost),
  // the deleted bookings keep the line of a run that did not commit.
  cases.push_back({"BothEndsDeletedNotCommitted",
                   false,
                   false,
                   nullptr,
                   ends_deleted,
                   kSettledUnknown,
                   {{"1002", 2}}});
  return cases;
}

class OraDeadRunTest : public OraRunTest, public ::testing::WithParamInterface<DeadRunCase> {};

TEST_P(OraDeadRunTest, SettledWhateverTheTableHoldsByThen) {
  const DeadRunCase& c = GetParam();
  if (c.older_record && kWindows) GTEST_SKIP() << "the record is written as an attribute here";
  if (c.bewudt_date) Db().Declare({{"BewUdt TIMESTAMP", "BewUdt DATE"}});
  inst.WriteSettings();
  std::vector<Booking> rows;
  for (int i = 1; i <= c.bookings; ++i) rows.push_back(HandedOver(std::to_string(1000 + i)));
  if (c.old_bookings)
    for (Booking& b : rows) b.dat = "2020-01-15 08:00:00";
  inst.Insert(rows);
  if (c.before_run) c.before_run(inst);
  std::string w2_address;
  const std::string w2 = rows.back().idn;
  for (const oraeval::StoredRow& row : Db().Committed().rows)
    if (oraeval::TextOfColumnValue(row.values[2]) == w2 && row.values[17].null)
      w2_address = row.rowid;
  Script(c.committed ? "error\tcommitted\t3113\n" : "error\tcommit\t3113\n");
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 0);
  if (inst.Protocol().find("Kein Laufvermerk") != std::string::npos) {
    GTEST_SKIP() << "no run record on this file system";
  }
  if (c.older_record) {
    std::string hex;
    for (unsigned char ch : w2_address)
      hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
    std::array<char, 1024> buffer{};
    const ssize_t n =
        ::getxattr(inst.export_file.c_str(), "user.morvask.run", buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    std::string record(buffer.data(), static_cast<size_t>(n));
    ASSERT_NE(record.find(" committing ora2:r"), std::string::npos) << record;
    record = record.substr(0, record.find("ora2:")) + "ora:r" + hex;
    ASSERT_EQ(
        ::setxattr(inst.export_file.c_str(), "user.morvask.run", record.data(), record.size(), 0),
        0);
  }
  if (c.before_next) c.before_next(inst);

  const size_t seen = inst.Protocol().size();
  Script("");
  const ProcessResult next = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(next.exit_code, 1) << next.out;
  const std::string protocol = inst.Protocol().substr(seen);
  EXPECT_NE(protocol.find(c.settled), std::string::npos) << protocol;
  if (!c.committed) {
    EXPECT_EQ(protocol.find(kSettledCommitted), std::string::npos) << protocol;
  }

  std::map<std::string, int> lines;
  for (const std::string& idn : ExportedIds(inst.ExportFile())) ++lines[idn];
  std::map<std::string, int> expected;
  for (const Booking& b : rows) expected[b.idn] = 1;
  for (const auto& [idn, n] : c.times) expected[idn] = n;
  std::erase_if(expected, [](const auto& e) { return e.second == 0; });
  EXPECT_EQ(lines, expected) << inst.ExportFile();
  // No booking of ours is marked without its line (the twin was handed over
  // long ago, a booking another transaction marked is theirs).
  for (const std::string& idn : Transferred(inst)) {
    if (c.times.count(idn) != 0 && c.times.at(idn) == 0) continue;
    EXPECT_EQ(lines.count(idn), 1u) << idn << " is marked without its line";
  }
  EXPECT_TRUE(inst.Pending().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OraDeadRunTest, ::testing::ValuesIn(DeadRunCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.committed ? "_Committed" : "_NotCommitted");
                         });

// A failed login: its status on the console; on Linux exit 96 and the status
// in the protocol, on Windows the status as the exit code (Wine hands on its
// low 8 bits) and the protocol's two lines alone; the password nowhere, no
// export file.
void ExpectLoginFailed(const Installation& inst, const ProcessResult& r, const std::string& status,
                       const std::string& password) {
  const std::string message = "Datenbankverbindung fehlgeschlagen, Fehler: " + status + "\n";
  EXPECT_TRUE(r.out.size() >= message.size() &&
              r.out.compare(r.out.size() - message.size(), message.size(), message) == 0)
      << r.out;
  if (inst.OnWindows()) {
    EXPECT_EQ(r.exit_code, static_cast<int>(static_cast<uint32_t>(std::stoi(status)) & 0xFF))
        << r.out;
    EXPECT_EQ(inst.Protocol(), kStart + "Verbinden mit Datenbank fehlgeschlagen\n");
  } else {
    EXPECT_EQ(r.exit_code, 96) << r.out;
    EXPECT_EQ(inst.Protocol(), kStart + message + "Verbinden mit Datenbank fehlgeschlagen\n");
  }
  EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(inst.log_path).find(password), std::string::npos);
  EXPECT_FALSE(FileExists(inst.export_file));
}

TEST_F(OraRunTest, LoginRefusedByTheServer) {
  const std::string wrong = "Geheim!Pa55wort";
  inst.WriteSettings(inst.db->Login(), wrong, inst.db->Net8());
  inst.Insert({HandedOver("1001")});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  ExpectLoginFailed(inst, r, "-1017", wrong);
  EXPECT_EQ(r.out, "Datenbankverbindung fehlgeschlagen, Fehler: -1017\n");
  const auto logon = Calls("Logon");
  ASSERT_EQ(logon.size(), 1u);
  EXPECT_EQ(logon[0].Get("password"), "[" + wrong + "]") << "the settings reached the client";
  EXPECT_TRUE(Calls("Prepare").empty());
  EXPECT_TRUE(Calls("Commit").empty());
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

TEST_F(OraRunTest, ClientLibraryMissing) {
  inst.WriteSettings();
  const std::string library = inst.root + "/instantclient_21_13/" + kClientFile;
  setenv("MORVASK_OCI_LIB", library.c_str(), 1);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  ExpectLoginFailed(inst, r, "-102301", inst.db->Password());
  const std::string head =
      "Oracle-Client nicht geladen: Bibliothek \"" + library + "\" nicht ladbar (";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(").\nOracle Instant Client installieren und sein Verzeichnis in " +
                       std::string(kSearchPath) +
                       " aufnehmen oder MORVASK_OCI_LIB auf den vollen Pfad der "
                       "Bibliothek setzen.\nDatenbankverbindung fehlgeschlagen, Fehler: -102301\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Calls().empty()) << "no stand-in was loaded";
}

}  // namespace

// The installation check of the Oracle executable against the stand-in: the
// client library's line, the server's release, the one login a refused
// password gets, a privilege the mark lacks, and the plans of the cursor and
// the purge, or a note that they cannot be asked. It never commits, and the
// table, the export file and the protocol stay as they were.
struct CheckCase {
  const char* name;
  std::string script;
  const char* client;  // MORVASK_OCI_LIB for the check; nullptr: the stand-in
  int exit_code;
  std::vector<std::string> lines;  // the start of lines the output must hold
  int logons;
  int rollbacks;           // the session of a login ends with one
  bool plan_table = true;  // the user has a PLAN_TABLE for EXPLAIN PLAN
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class OraCheckTest : public OraRunTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(OraCheckTest, LinesExitAndNothingChanged) {
  const CheckCase& c = GetParam();
  if (kWindows) GTEST_SKIP() << "the check's Windows executable is not run under Wine here";
  inst.WriteSettings();
  inst.Insert({HandedOver("1001")});
  WriteFile(inst.export_file, LineOf("0999"));
  WriteFile(inst.log_path, "frueherer Lauf\n");
  Script(c.script);
  Db().SetPlanTable(c.plan_table);
  const auto table = [&] { return inst.db->Query("SELECT * FROM Zkr321Bew ORDER BY BewIDN"); };
  const auto rows_before = table();
  if (c.client != nullptr) setenv("MORVASK_OCI_LIB", c.client, 1);

  std::string check = MORVASK_ORA_EXECUTABLE;
  check.replace(check.rfind("Morvask_ORA"), 11, "MorvaskCheck_ORA");
  ProcessOptions options;
  options.cwd = inst.run_dir;
  const ProcessResult r = RunProcess(check, {"Velunaris.ini", "../export"}, options);
  setenv("MORVASK_OCI_LIB", MORVASK_FAKE_OCI_PATH, 1);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  for (const std::string& line : c.lines) {
    EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(static_cast<int>(Calls("Logon").size()), c.logons);
  EXPECT_EQ(static_cast<int>(Calls("Rollback").size()), c.rollbacks);
  EXPECT_EQ(Record().commits, 0);
  EXPECT_EQ(table(), rows_before);
  EXPECT_EQ(inst.ExportFile(), LineOf("0999"));
  EXPECT_EQ(ReadFile(inst.log_path), "frueherer Lauf\n");
}

const std::string kClientLoaded =
    std::string("OK      Oracle-Client: \"") + MORVASK_FAKE_OCI_PATH + "\" geladen";

const CheckCase kCheckCases[] = {
    {"Release19",
     "",
     nullptr,
     0,
     {kClientLoaded, "OK      Anmeldung als 'scott' an ",
      "OK      Server-Release: Oracle Database 19.0 (stand-in) (19.0): Markierungen unterwegs "
      "erhalten ihre Zeilenzahl",
      "OK      Tabelle KELDOMAR.Zkr321Bew: Buchungen lesbar (eine offene Buchung gelesen)",
      "OK      Markieren (UPDATE BewUkz, BewUdt): erlaubt",
      "OK      Loeschen alter Buchungen (DELETE): erlaubt",
      "OK      Zugriff des Buchungscursors: liest nicht die ganze Tabelle (Index "
      "ZKR321BEW_PENDING)",
      "OK      Zugriff beim Loeschen alter Buchungen: liest nicht die ganze Tabelle (Index "
      "ZKR321BEW_PURGE)"},
     1,
     1},
    // An account that may not ask the plan: a note for each statement, and
    // the check still ends with 0.
    {"NoPlanTable",
     "",
     nullptr,
     0,
     {"HINWEIS Zugriff des Buchungscursors: Ausfuehrungsplan nicht erfragbar (Status -942) -> ",
      "HINWEIS Zugriff beim Loeschen alter Buchungen: Ausfuehrungsplan nicht erfragbar (Status "
      "-942) -> "},
     1,
     1,
     false},
    {"ExplainPlanRefused",
     "error\texecute:EXPLAIN PLAN\t1039\n",
     nullptr,
     0,
     {"HINWEIS Zugriff des Buchungscursors: Ausfuehrungsplan nicht erfragbar (Status -1039)",
      "HINWEIS Zugriff beim Loeschen alter Buchungen: Ausfuehrungsplan nicht erfragbar (Status "
      "-1039)"},
     1,
     1},
    {"Release112SaysMarksGoOneByOne",
     "release\t11.2\n",
     nullptr,
     0,
     {"HINWEIS Server-Release: Oracle Database 11.2 (stand-in) (11.2): vor 12.1 ohne Zeilenzahl "
      "je Markierung, die Markierungen gehen einzeln; kein Fehler"},
     1,
     1},
    {"WrongPasswordTriedOnce",
     "error\tlogon\t1017\n",
     nullptr,
     1,
     {"FEHLER  Anmeldung als 'scott' an "},
     1,
     0},
    {"NoUpdatePrivilege",
     "error\texecute:update KELDOMAR.Zkr321Bew\t1031\n",
     nullptr,
     1,
     {"FEHLER  Markieren (UPDATE BewUkz, BewUdt): nicht erlaubt (Status -1031)",
      "OK      Loeschen alter Buchungen (DELETE): erlaubt"},
     1,
     1},
    {"ClientMissing",
     "",
     "/nonexistent/libclntsh.so",
     1,
     {"FEHLER  Oracle-Client: \"/nonexistent/libclntsh.so\" nicht ladbar"},
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Check, OraCheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });
