// Whole runs of Morvask_PG in what only a database server has: logins the
// server refuses, the server's own text encoding, a connection cut by the
// server, and two runs working on one table at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/ExpectedLines.h"
#include "kit/ExpectedProtocol.h"
#include "kit/Installation.h"
#include "kit/PgTestServer.h"

namespace {

// The run after a failed one ends with 1, and the export file holds each of
// the n bookings' lines exactly once.
void ExpectNextRunHandsEachOverOnce(Installation& inst, size_t n) {
  const ProcessResult next = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(next.exit_code, 1) << next.out;
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), n);
  for (const auto& [id, count] : lines) EXPECT_EQ(count, 1) << id;
}

// The export line of a row of these tests from its BewIDN, BewTID and BewRes;
// every other column is HandedOver's.
std::string LineOfRow(const std::vector<std::string>& row) {
  std::string line = LineOf(row[0]);
  line.replace(line.find(",TERM1,"), 7, "," + row[1] + ",");
  if (row[2] != kNull) line.insert(line.size() - 1, row[2]);
  return line;
}

// The lines of the rows where holds, each as often as such a row stands.
std::multiset<std::string> LinesOfRows(Installation& inst, const std::string& where) {
  std::multiset<std::string> lines;
  for (const auto& row :
       inst.db->Query("SELECT BewIDN, BewTID, BewRes FROM Zkr321Bew WHERE " + where)) {
    lines.insert(LineOfRow(row));
  }
  return lines;
}

// The whole lines of an export file after its first skip bytes.
std::multiset<std::string> LinesIn(const std::string& file, size_t skip = 0) {
  const ExportLines split = SplitLines(file.substr(std::min(skip, file.size())));
  EXPECT_EQ(split.torn, "");
  return {split.lines.begin(), split.lines.end()};
}

// Makes the mark of the booking idn wait, inside the run's UPDATE, for the
// advisory lock key, which the test takes here: the run stops there while the
// test acts as another session would.
void HoldMarkOf(Installation& inst, const std::string& idn, int key) {
  ASSERT_TRUE(
      inst.db->Exec("CREATE OR REPLACE FUNCTION hold_mark() RETURNS trigger LANGUAGE plpgsql AS"
                    " $$BEGIN PERFORM pg_advisory_xact_lock(" +
                    std::to_string(key) +
                    "); RETURN NEW; END$$;"
                    "DROP TRIGGER IF EXISTS hold_mark ON zkr321bew;"
                    "CREATE TRIGGER hold_mark BEFORE UPDATE ON zkr321bew FOR EACH ROW"
                    " WHEN (OLD.bewidn = '" +
                    idn +
                    "') EXECUTE FUNCTION hold_mark();"
                    "SELECT pg_advisory_lock(" +
                    std::to_string(key) + ")"))
      << inst.db->LastError();
}

// Waits until a session waits for a lock of kind (an advisory lock with the
// given key, or a row's transaction); false when the run ended first.
bool WaitForWaiter(Installation& inst, const std::string& condition,
                   std::future<ProcessResult>& run) {
  while (inst.db->Query("SELECT 1 FROM pg_locks WHERE NOT granted AND " + condition).empty()) {
    if (run.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return false;
  }
  return true;
}

std::string AdvisoryWaiter(int key) {
  return "locktype = 'advisory' AND objid = " + std::to_string(key);
}

class PgRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // N pending bookings with BewIDN 100000, 100001, ...
  std::set<std::string> InsertMany(int n) {
    std::vector<Booking> bookings;
    std::set<std::string> ids;
    for (int i = 0; i < n; ++i) {
      Booking b;
      b.idn = std::to_string(100000 + i);
      ids.insert(b.idn);
      bookings.push_back(b);
    }
    inst.Insert(bookings);
    return ids;
  }

  // Starts a run on its own thread.
  std::future<ProcessResult> Start(const std::vector<std::string>& args) {
    return std::async(std::launch::async, [this, args] { return inst.Run(args); });
  }

  // Waits until the export file holds at least this many bytes; false when
  // the run ended first (it then holds its result ready).
  bool WaitForExport(const std::string& path, size_t bytes, std::future<ProcessResult>& run) {
    while (ReadFile(path).size() < bytes) {
      if (run.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return false;
    }
    return true;
  }

  Installation inst{MakePgTestDatabase};
};

TEST_F(PgRunTest, RefusedLoginEndsWith96WithTheServersStatusAndNoPassword) {
  const std::string wrong = "Falsch-Pa55wort!";
  struct Case {
    const char* what;
    std::string password, net8, status;
  } cases[] = {
      {"wrong password", wrong, inst.db->Net8(), "-3764881"},  // SQLSTATE 28P01
      {"unknown database", inst.db->Password(),
       inst.db->Net8().substr(0, inst.db->Net8().find('/')) + "/no_such_db", "-5645376"},  // 3D000
  };
  for (const Case& c : cases) {
    std::filesystem::remove(inst.log_path);
    inst.WriteSettings(inst.db->Login(), c.password, c.net8);
    const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});
    const std::string message = "Datenbankverbindung fehlgeschlagen, Fehler: " + c.status;
    EXPECT_EQ(r.exit_code, 96) << c.what;
    EXPECT_EQ(r.out, message + "\n") << c.what;
    EXPECT_EQ(inst.Protocol(), kStart + message + "\nVerbinden mit Datenbank fehlgeschlagen\n")
        << c.what;
    EXPECT_EQ(r.out.find(c.password), std::string::npos) << c.what;
    EXPECT_EQ(ReadFile(inst.log_path).find(c.password), std::string::npos) << c.what;
    EXPECT_FALSE(FileExists(inst.export_file)) << c.what;
  }
}

TEST_F(PgRunTest, UmlautsStoredAsUtf8ArriveAsWindows1252) {
  inst.WriteSettings();
  Booking b;
  b.idn =
      "\xC3\x9C"
      "1001";               // U+00DC, as the server stores it
  b.kst = "M\xC3\xBCller";  // U+00FC
  inst.Insert({b});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(),
            "\xDC"
            "1001,T1,20261201,073105,1,TERM1,L1,K,M\xFC"
            "ller,,,,204,,01,DTA,\n");
  EXPECT_NE(inst.Protocol().find("\n\xDC"
                                 "1001,20261201,073105,TERM1,L1,K, 1, DTA\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_NE(r.out.find("ID: \xDC"
                       "1001, Buchung vom"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(inst.Pending().empty());  // the mark found the row by its umlaut key
}

// Characters Windows-1252 lacks (a Polish and a CJK letter, in a value and
// in a key) between ordinary bookings in one fetch batch: every booking is
// handed over and marked, each such character as 0xBF and the others as
// their Windows-1252 bytes, and the protocol and the console name the two
// bookings once; with marks in flight and without.
TEST_F(PgRunTest, CharactersWindows1252LacksBecomeItsReplacementAndNoBookingWaits) {
  for (const char* window : {"1", "256"}) {
    SCOPED_TRACE(std::string("window of ") + window);
    Installation at{MakePgTestDatabase};
    at.WriteSettings();
    std::vector<Booking> bookings;
    for (const char* idn : {"1000", "1001", "1003", "1004"}) bookings.push_back(HandedOver(idn));
    // U+20AC, U+00FC, U+0142 (Polish), U+6771 (CJK), as the server stores them.
    bookings[1].res =
        "\xE2\x82\xAC M\xC3\xBC"
        "ller Wo\xC5\x82"
        "ek \xE6\x9D\xB1";
    bookings[2].idn = "1003\xC5\x82";
    at.Insert(bookings);

    ::setenv("MORVASK_MARK_WINDOW", window, 1);
    const ProcessResult r = at.Run({"Velunaris.ini", "../export", "/D"});
    ::unsetenv("MORVASK_MARK_WINDOW");

    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string line = LineOf("1000").substr(4);
    const std::string res =
        "\x80 M\xFC"
        "ller Wo\xBF"
        "ek \xBF";
    EXPECT_EQ(at.ExportFile(), "1000" + line + "1001" + line.substr(0, line.size() - 1) + res +
                                   "\n1003\xBF" + line + "1004" + line);
    const std::string protocol = at.Protocol();
    for (const char* idn : {"1001", "1003\xBF"}) {
      const std::string note = std::string("Buchung ") + idn +
                               ": Zeichen au\xDF"
                               "erhalb Windows-1252 ersetzt\n";
      const std::string entry = std::string(idn) + ",20261201,073105,TERM1,L1,K, 1, DTA\n";
      EXPECT_NE(protocol.find("\n" + entry + note), std::string::npos) << protocol;
      EXPECT_EQ(protocol.find(note), protocol.rfind(note)) << "named once: " << idn;
      EXPECT_NE(r.out.find(std::string("uebergeben\nBuchung ") + idn +
                           ": Zeichen ausserhalb Windows-1252 ersetzt\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(protocol.find("1000,20261201,073105,TERM1,L1,K, 1, DTA\nBuchung"), std::string::npos);
    EXPECT_NE(protocol.find(CountLine(4)), std::string::npos) << protocol;
    EXPECT_TRUE(at.Pending().empty());  // the key with the Polish letter found its row
  }
}

// Dates to_char cannot give as 14 digits (a year past 9999, a BC date,
// infinity and -infinity) and the first and last it can: each booking is
// handed over once and marked, an odd date leaves its field empty, and the
// protocol and the console name the booking once after its line, also when
// both its dates are odd and their texts do not fit their buffers; a NULL
// date is nothing to name. With marks in flight and without.
TEST_F(PgRunTest, DatesOutsideTheYears1To9999LeaveTheirFieldEmptyAndAreNamed) {
  struct Case {
    const char* idn;
    std::string dtm, uhr;   // as stored; "" keeps HandedOver's
    std::string date_time;  // fields 3 and 4
    bool named;
  } cases[] = {
      {"1001", "10000-12-01 07:30:00", "", ",073105", true},
      {"1002", "", "0044-03-15 07:31:05 BC", "20261201,", true},
      {"1003", "infinity", "", ",073105", true},
      {"1004", "", "-infinity", "20261201,", true},
      {"1005", "0001-01-01 00:00:00 BC", "10000-01-01 00:00:00", ",", true},
      {"1006", kNull, "", ",073105", false},
      {"1007", "0001-01-01 00:00:00", "9999-12-31 23:59:59", "00010101,235959", false},
  };
  for (const char* window : {"1", "256"}) {
    SCOPED_TRACE(std::string("window of ") + window);
    Installation at{MakePgTestDatabase};
    at.WriteSettings();
    std::vector<Booking> bookings{HandedOver("1000"), HandedOver("9000")};
    for (const Case& c : cases) {
      Booking b = HandedOver(c.idn);
      if (!c.dtm.empty()) b.dtm = c.dtm;
      if (!c.uhr.empty()) b.uhr = c.uhr;
      bookings.push_back(b);
    }
    at.Insert(bookings);

    ::setenv("MORVASK_MARK_WINDOW", window, 1);
    const ProcessResult r = at.Run({"Velunaris.ini", "../export", "/D"});
    ::unsetenv("MORVASK_MARK_WINDOW");

    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::string file = LineOf("1000");
    const std::string tail = file.substr(file.find(",1,TERM1,"));  // after field 4
    std::string protocol = kStart + kTransferDate + "1000,20261201,073105,TERM1,L1,K, 1, DTA\n";
    std::string console = kConsoleStart + "ID: 1000, Buchung vom 20261201 073105  uebergeben\n";
    for (const Case& c : cases) {
      const std::string idn = c.idn;
      std::string when = c.date_time;
      file += idn + ",T1," + when + tail;
      protocol += idn + "," + when + ",TERM1,L1,K, 1, DTA\n";
      console +=
          "ID: " + idn + ", Buchung vom " + when.replace(when.find(','), 1, " ") + "  uebergeben\n";
      if (c.named) {
        const std::string note =
            "Buchung " + idn + ": Datum oder Uhrzeit nicht lesbar, Feld leer gelassen\n";
        protocol += note;
        console += note;
      }
    }
    file += LineOf("9000");
    protocol += "9000,20261201,073105,TERM1,L1,K, 1, DTA\n";
    console += "ID: 9000, Buchung vom 20261201 073105  uebergeben\n";
    const int n = static_cast<int>(std::size(cases)) + 2;
    EXPECT_EQ(at.ExportFile(), file);
    EXPECT_EQ(at.Protocol(), protocol + CountLine(n) + kEnd);
    EXPECT_EQ(MaskDates(r.out), console + "\nAnzahl uebergebener Buchungen : " + std::to_string(n));
    EXPECT_TRUE(at.Pending().empty());
    EXPECT_EQ(at.db->Query("SELECT count(*) FROM zkr321bew WHERE bewukz = 4"),
              (std::vector<std::vector<std::string>>{{std::to_string(n)}}));
  }
}

// The server ends the run's session part-way: COMMIT is never sent, so the
// outcome is known (the server rolled the transaction back). The run takes
// its lines back, and after the next run every booking stands once.
TEST_F(PgRunTest, SessionEndedMidRunTakesItsLinesBackAndTheNextRunExportsEachBookingOnce) {
  inst.WriteSettings();
  const std::set<std::string> ids = InsertMany(30000);

  std::future<ProcessResult> run = Start({"Velunaris.ini", "../export"});
  ASSERT_TRUE(WaitForExport(inst.export_file, 2000 * LineOf("200000").size(), run))
      << "the run ended before its connection could be cut";
  const auto killed = inst.db->Query(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity"
      " WHERE application_name = 'Morvask' AND usename = '" +
      inst.db->Login() + "'");
  ASSERT_EQ(killed, (std::vector<std::vector<std::string>>{{"t"}})) << inst.db->LastError();
  const ProcessResult cut = run.get();

  // Exit code 0: the commit failed, nothing was taken over.
  EXPECT_EQ(cut.exit_code, 0) << cut.out;
  const std::string protocol = inst.Protocol();
  // The statement that meets the cut reports the server's last word (57P01,
  // "terminating connection") or the lost connection (-102202); every later one
  // the lost connection. Whether a mark or a fetch meets it first depends on
  // where the run is: either way the run reports it and stops reading.
  const bool mark_failed = protocol.find("Fehler 'SQL_MarkTranfer: -") != std::string::npos;
  const bool read_failed = protocol.find("Fehler beim Lesen der Buchungen: -") != std::string::npos;
  EXPECT_TRUE(mark_failed || read_failed) << protocol;
  EXPECT_NE(protocol.find("Commit fehlgeschlagen, Fehler: -102206\n"), std::string::npos)
      << protocol;
  EXPECT_NE(protocol.find("Zeilen dieses Laufs aus der Zieldatei entfernt ("), std::string::npos)
      << protocol;
  EXPECT_EQ(protocol.find("Commit ungewiss"), std::string::npos) << protocol;
  EXPECT_EQ(inst.ExportFile(), "") << "the file began empty";
  EXPECT_EQ(inst.Pending().size(), ids.size());

  ExpectNextRunHandsEachOverOnce(inst, ids.size());
}

// The server stops at once mid-run (immediate mode: as a crash would) and
// starts again: the run's session is gone before COMMIT was sent, so the run
// takes its lines back, and after the next run every booking stands once. On
// a server of the test's own, which no other test shares; the run waits at
// the mark of its 2,501st booking for a lock the test holds, so the stop
// meets it mid-run however fast the run is.
TEST(PgServerCrash, ServerStoppedAtOnceMidRunThenStartedAgain) {
  ScratchPgServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  Installation inst{MakePgTestDatabase};
  inst.WriteSettings();
  std::vector<Booking> bookings;
  for (int i = 0; i < 30000; ++i) bookings.push_back(HandedOver(std::to_string(100000 + i)));
  inst.Insert(bookings);
  ASSERT_TRUE(
      inst.db->Exec("CREATE FUNCTION hold_mark() RETURNS trigger LANGUAGE plpgsql AS"
                    " $$BEGIN PERFORM pg_advisory_xact_lock(4713); RETURN NEW; END$$;"
                    "CREATE TRIGGER hold_mark BEFORE UPDATE ON zkr321bew FOR EACH ROW"
                    " WHEN (OLD.bewidn = '102500') EXECUTE FUNCTION hold_mark();"
                    "SELECT pg_advisory_lock(4713)"))
      << inst.db->LastError();

  std::future<ProcessResult> run = std::async(std::launch::async, [&] {
    return inst.Run({"Velunaris.ini", "../export"});
  });
  while (inst.db
             ->Query("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objid = 4713 "
                     "AND NOT granted")
             .empty()) {
    ASSERT_NE(run.wait_for(std::chrono::milliseconds(5)), std::future_status::ready)
        << "the run ended before it reached the held mark: " << run.get().out;
  }
  ASSERT_TRUE(server.Crash());
  const ProcessResult cut = run.get();

  EXPECT_EQ(cut.exit_code, 0) << cut.out;
  const std::string protocol = inst.Protocol();
  EXPECT_NE(protocol.find("Commit fehlgeschlagen, Fehler: -102206\n"), std::string::npos)
      << protocol;
  EXPECT_NE(protocol.find("Zeilen dieses Laufs aus der Zieldatei entfernt ("), std::string::npos)
      << protocol;
  EXPECT_EQ(inst.ExportFile(), "");

  ASSERT_TRUE(server.Restart());
  EXPECT_EQ(inst.Pending().size(), bookings.size()) << inst.db->LastError();
  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER hold_mark ON zkr321bew")) << inst.db->LastError();
  ExpectNextRunHandsEachOverOnce(inst, bookings.size());
}

// Marks in flight: everything a run says and writes is the same, byte for
// byte, whether each mark waits for its answer (a window of one) or a window
// of marks is on its way: refused marks at a window's start, middle and end,
// two refused in a row, refused marks beside the rows where the cursor's
// next batch is asked for ahead (after row 500 of each 1000) and begins,
// bookings the code filter leaves out, and the run after the marks are
// allowed again.
TEST_F(PgRunTest, MarksInFlightSayAndWriteWhatAWaitingRunDoes) {
  std::vector<Booking> bookings;
  for (int i = 0; i < 2500; ++i) {
    Booking b = HandedOver(std::to_string(100000 + i));
    if (i % 5 == 2) b.era = "300";  // left out by the filter, marked all the same
    bookings.push_back(b);
  }
  const std::string refused =
      "'100003','100004','100007','100008','100020','100022','100500','100501','100999',"
      "'101000','101001','102499'";

  // bad_row: the cursor cannot read booking 101500, so that the fetch of
  // the second batch fails until the row is readable again.
  auto run_with_window = [&](const char* window, bool bad_row = false) {
    Installation at{MakePgTestDatabase};
    at.WriteSettings();
    at.Insert(bookings);
    if (bad_row) {
      EXPECT_TRUE(at.db->Exec(PgUnreadableRowSql("101500"))) << at.db->LastError();
    }
    EXPECT_TRUE(
        at.db->Exec("CREATE OR REPLACE FUNCTION refuse_mark() RETURNS trigger LANGUAGE plpgsql AS"
                    " $$BEGIN RAISE EXCEPTION 'mark refused'; END$$;"
                    "CREATE TRIGGER fail_mark BEFORE UPDATE ON zkr321bew FOR EACH ROW"
                    " WHEN (OLD.bewidn IN (" +
                    refused + ")) EXECUTE FUNCTION refuse_mark()"))
        << at.db->LastError();
    ::setenv("MORVASK_MARK_WINDOW", window, 1);
    RunsSeen outcome;
    for (int run = 0; run < 2; ++run) {
      if (run == 1) {
        EXPECT_TRUE(at.db->Exec("DROP TRIGGER fail_mark ON zkr321bew")) << at.db->LastError();
        EXPECT_TRUE(at.db->Exec(kPgAllRowsReadableSql)) << at.db->LastError();
      }
      outcome.Add(at, at.Run({"Velunaris.ini", "../export", "/D"}));
    }
    ::unsetenv("MORVASK_MARK_WINDOW");
    EXPECT_TRUE(at.Pending().empty());
    return outcome;
  };

  const RunsSeen waiting = run_with_window("1");
  EXPECT_EQ(waiting.exits, (std::vector<int>{1, 1}));
  EXPECT_NE(waiting.protocols[0].find("Buchung 100004 nicht \xFC"
                                      "bergeben, Zeile aus der "
                                      "Zieldatei entfernt\n100005,"),
            std::string::npos)
      << waiting.protocols[0];
  EXPECT_EQ(CountLines(waiting.files[1]).size(), 2000u);  // every booking not left out, once
  for (const char* window : {"4", "5", "256", "1000"}) {
    SCOPED_TRACE(std::string("window of ") + window);
    ExpectSameRuns(run_with_window(window), waiting);
  }

  // A fetch that fails aborts the server's transaction: the marks of the
  // rows before it are answered as they would be, and nothing is committed.
  const RunsSeen waiting_bad = run_with_window("1", true);
  EXPECT_EQ(waiting_bad.exits, (std::vector<int>{0, 1}));
  EXPECT_NE(waiting_bad.protocols[0].find("Fehler beim Lesen der Buchungen: -"), std::string::npos)
      << waiting_bad.protocols[0];
  ExpectSameRuns(run_with_window("256", true), waiting_bad);
}

TEST_F(PgRunTest, SecondRunIntoTheSameFolderEndsWith93) {
  inst.WriteSettings();
  const std::set<std::string> ids = InsertMany(20000);

  std::future<ProcessResult> first = Start({"Velunaris.ini", "../export"});
  ASSERT_TRUE(WaitForExport(inst.export_file, 1, first)) << "the first run ended too soon";
  const ProcessResult second = inst.Run({"Velunaris.ini", "../export"});
  const ProcessResult done = first.get();

  EXPECT_EQ(second.exit_code, 93);
  EXPECT_NE(inst.Protocol().find("\xDC"
                                 "bergabe l\xE4"
                                 "uft bereits\n"),
            std::string::npos);
  EXPECT_EQ(done.exit_code, 1) << done.out;
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), ids.size());
  for (const auto& [id, count] : lines) EXPECT_EQ(count, 1) << id;
}

// Two runs into two folders on one table: the second run's cursor reads the
// bookings while the first run, held at one of its marks, has yet to commit.
// The second run's first mark waits for the first run's lock on that row, and
// once the first run has committed finds the row's version changed: 1403,
// its line comes out again, and so it goes for every row the first run
// marked. Each booking stands in exactly one of the two folders.
TEST_F(PgRunTest, TwoRunsIntoTwoFoldersEachBookingGoesToOneFolder) {
  inst.WriteSettings();
  const std::set<std::string> ids = InsertMany(3000);
  HoldMarkOf(inst, "102000", 4715);
  const std::string other_dir = inst.run_dir + "/../export2";
  std::filesystem::create_directories(other_dir);

  std::future<ProcessResult> first = Start({"Velunaris.ini", "../export"});
  ASSERT_TRUE(WaitForWaiter(inst, AdvisoryWaiter(4715), first)) << first.get().out;
  std::future<ProcessResult> second = Start({"Velunaris.ini", "../export2"});
  ASSERT_TRUE(WaitForWaiter(inst, "locktype = 'transactionid'", second)) << second.get().out;
  ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_unlock(4715)")) << inst.db->LastError();
  const ProcessResult done = first.get();
  const ProcessResult late = second.get();

  EXPECT_EQ(done.exit_code, 1) << done.out;
  EXPECT_EQ(late.exit_code, 1) << late.out;
  EXPECT_NE(inst.Protocol().find("Fehler 'SQL_MarkTranfer: 1403, ID: 100000"), std::string::npos);
  EXPECT_TRUE(inst.Pending().empty());
  std::map<std::string, int> seen = CountLines(inst.ExportFile());
  for (const auto& [id, count] : CountLines(ReadFile(other_dir + "/BEWDATA.dat"))) {
    seen[id] += count;
  }
  std::set<std::string> exported;
  for (const auto& [id, count] : seen) {
    EXPECT_EQ(count, 1) << id;
    exported.insert(id);
  }
  EXPECT_EQ(exported, ids);
}

// Another session changes the table while a run is under way: it inserts and
// commits a twin of a booking the run has yet to mark (same five key
// values: a terminal that sends a booking again), or updates a pending
// booking the run has already read. The run is held at an earlier booking's
// mark so that the change lands inside it, whether each mark waits for its
// answer or a window of marks is on its way. The run marks only the rows its
// cursor delivered, each as it delivered it: the twin stays pending, the
// changed booking's line comes out again. After the next run every booking
// stands exactly once, as it is now, and no run marked a booking without
// its line.
TEST_F(PgRunTest, RowsChangedByAnotherSessionMidRunAreHandedOverOnceByTheNextRun) {
  struct Case {
    const char* what;
    const char* change;         // SQL of the other session, while the run is held
    const char* pending_after;  // BewIDN still pending after the run
  } cases[] = {
      {"a twin inserted",
       "INSERT INTO Zkr321Bew (BewTID, BewLID, BewIDN, BewSto, BewDtm, BewUhr, BewLfn, BewArt,"
       " BewTas, BewEra, BewSrc, BewDat) SELECT 'TWIN', BewLID, BewIDN, BewSto, BewDtm, BewUhr,"
       " BewLfn, BewArt, BewTas, BewEra, BewSrc, BewDat FROM Zkr321Bew WHERE BewIDN = '100005'",
       "100005"},
      {"a pending booking updated", "UPDATE Zkr321Bew SET BewRes = 'NEU' WHERE BewIDN = '100005'",
       "100005"},
  };
  for (const Case& c : cases) {
    for (const char* window : {"1", ""}) {
      SCOPED_TRACE(std::string(c.what) + (*window ? ", each mark waiting" : ", marks in flight"));
      Installation at{MakePgTestDatabase};
      at.WriteSettings();
      std::vector<Booking> bookings;
      for (int i = 0; i < 10; ++i) bookings.push_back(HandedOver(std::to_string(100000 + i)));
      at.Insert(bookings);
      HoldMarkOf(at, "100002", 4716);
      if (*window) ::setenv("MORVASK_MARK_WINDOW", window, 1);
      std::future<ProcessResult> run = std::async(std::launch::async, [&at] {
        return at.Run({"Velunaris.ini", "../export"});
      });
      const bool held = WaitForWaiter(at, AdvisoryWaiter(4716), run);
      ::unsetenv("MORVASK_MARK_WINDOW");
      ASSERT_TRUE(held) << run.get().out;
      ASSERT_TRUE(at.db->Exec(c.change)) << at.db->LastError();
      ASSERT_TRUE(at.db->Exec("SELECT pg_advisory_unlock(4716)")) << at.db->LastError();
      const ProcessResult r = run.get();

      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(at.Pending(), std::vector<std::string>{c.pending_after});
      // Every line the run left stands for a row it marked, and the other way round.
      EXPECT_EQ(LinesIn(at.ExportFile()), LinesOfRows(at, "BewUkz = 4"));

      ASSERT_TRUE(at.db->Exec("DROP TRIGGER hold_mark ON zkr321bew")) << at.db->LastError();
      const ProcessResult next = at.Run({"Velunaris.ini", "../export"});
      EXPECT_EQ(next.exit_code, 1) << next.out;
      EXPECT_TRUE(at.Pending().empty());
      EXPECT_EQ(LinesIn(at.ExportFile()), LinesOfRows(at, "TRUE"));
    }
  }
}

// Two twins (the same five key values) whose second line the file-size limit
// keeps out: exit 91. The first twin's mark marks its own row only, so the
// second stays pending and the next run hands it over.
TEST_F(PgRunTest, TwinWhoseLineCannotBeWrittenStaysPending) {
  inst.WriteSettings();
  Booking first = HandedOver("100001"), second = HandedOver("100001");
  first.tid = "TERMA";
  second.tid = "TERMB";
  inst.Insert({first, second});
  // The limit also applies to the database client's own files: well above them.
  const std::string earlier(1 << 20, 'x');
  WriteFile(inst.export_file, earlier + "\n");
  ProcessOptions limited;
  limited.file_size_limit = static_cast<long>(earlier.size() + 1 + LineOf("100001").size() + 10);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"}, limited);

  EXPECT_EQ(r.exit_code, 91) << r.out;
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"100001"});
  EXPECT_EQ(LinesIn(inst.ExportFile(), earlier.size() + 1), LinesOfRows(inst, "BewUkz = 4"));
  EXPECT_EQ(LinesOfRows(inst, "BewUkz = 4").size(), 1u);

  EXPECT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(LinesIn(inst.ExportFile(), earlier.size() + 1), LinesOfRows(inst, "TRUE"));
}

}  // namespace
