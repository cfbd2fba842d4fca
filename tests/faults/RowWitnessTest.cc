// Whole runs in this process on SQLite where the data itself could fool the
// mark or the commit witness: twin rows (the same five key values), a run
// that dies in its commit window while the table changes before the next
// run, keys longer than any buffer, a run whose purge deletes every row it
// marked, and a table declared WITHOUT ROWID. Each case ends with every
// booking exactly once in the export file (or as the case's comment says
// why not), and no booking marked without its line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "InProcessRun.h"
#include "Trial.h"
#include "kit/FaultEnv.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A booking that is handed over, known by its BewTID; its key is given.
Booking Tid(const std::string& tid, const std::string& idn) {
  Booking b = HandedOver(idn);
  b.tid = tid;
  return b;
}

// How often each BewTID (the sixth field) stands in the file; no torn line.
std::map<std::string, int> LinesByTid(const std::string& file) {
  const ExportLines split = SplitLines(file);
  EXPECT_EQ(split.torn, "") << "torn line at the end of the export file";
  std::map<std::string, int> counts;
  for (const std::string& line : split.lines) {
    size_t start = 0;
    for (int field = 0; field < 5; ++field) start = line.find(',', start) + 1;
    ++counts[line.substr(start, line.find(',', start) - start)];
  }
  return counts;
}

std::vector<std::string> Column(Installation& inst, const std::string& sql) {
  std::vector<std::string> values;
  for (const auto& row : inst.db->Query(sql)) values.push_back(row[0]);
  return values;
}

// Every marked booking of bookings has its line in file (a row transferred
// before, whose line a reader took, has none here).
void ExpectNoMarkWithoutLine(Installation& inst, const std::string& file,
                             const std::vector<Booking>& bookings) {
  const std::map<std::string, int> lines = LinesByTid(file);
  for (const std::string& tid : Column(inst, "SELECT BewTID FROM Zkr321Bew WHERE BewUkz=4")) {
    const bool ours = std::any_of(bookings.begin(), bookings.end(),
                                  [&](const Booking& b) { return b.tid == tid; });
    if (ours) {
      EXPECT_EQ(lines.count(tid), 1u) << tid << " is marked without its line";
    }
  }
}

// Copies the database file at from onto the one at to, page by page: the
// rowids stay as they are (a VACUUM could renumber them).
void CopyDatabase(const std::string& from, const std::string& to) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  ASSERT_NE(backup, nullptr) << sqlite3_errmsg(dst);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  sqlite3_close(src);
  sqlite3_close(dst);
}

// The run dies right after its commit was made: at the first file operation
// on the record after the record says committing (the one that would remove
// it). FaultEnv's Before fires once, so each earlier one arms the next.
void DieAfterTheCommit(FaultEnv& env, const std::string& export_file) {
  env.Before(FaultEnv::Op::kAttribute, 1, [&env, export_file] {
    if (RunRecordOf(export_file).find(" committing") != std::string::npos) {
      env.CrashAt(0);
    } else {
      DieAfterTheCommit(env, export_file);
    }
  });
}

constexpr char kCommitted[] = "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt";
constexpr char kNotCommitted[] = "Commit eines abgebrochenen Laufs nicht erfolgt";
constexpr char kUnknown[] = "Commit eines abgebrochenen Laufs ungewiss";

const std::string kLongIdn = "L" + std::string(299, '7');

struct DeadRunCase {
  const char* name;
  bool committed;  // the dead run's commit was made
  std::vector<Booking> bookings;
  std::function<void(Installation&)> before_run;   // the table before the run that dies
  std::function<void(Installation&)> before_next;  // the table before the next run
  const char* settled;                             // the next run's protocol says
  std::map<std::string, int> times;                // a BewTID's count where it is not 1
  bool older_record = false;       // the record as older builds wrote it: the witness by key
  std::vector<Booking> rows = {};  // every row counted in the end, when more than bookings
};

std::vector<Booking> Six() {
  std::vector<Booking> six;
  for (int i = 1; i <= 6; ++i)
    six.push_back(Tid("T" + std::to_string(i), "W10" + std::to_string(i)));
  return six;
}

// The last booking the dead run marks: its commit witness names it.
const char* kLast = "T6";

void Exec(Installation& inst, const std::string& sql) {
  ASSERT_TRUE(inst.db->Exec(sql)) << sql << ": " << inst.db->LastError();
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Replaces the record's witness by the one older builds wrote: the key of
// the row marked last, T6, as stored.
void WriteOlderRecord(const std::string& export_file) {
  std::string record = RunRecordOf(export_file);
  const Booking last = Tid(kLast, "W106");
  record = record.substr(0, record.find("sqlite2:")) + "sqlite:t" + Hex(last.idn) + ",t" +
           Hex(last.sto) + ",t" + Hex(last.dtm) + ",t" + Hex(last.uhr) + ",t" + Hex(last.lfn);
  ASSERT_EQ(::setxattr(export_file.c_str(), "user.morvask.run", record.data(), record.size(), 0),
            0);
}

// Fills the table anew from its own rows in reverse order, as a dump and
// reload (or a VACUUM) may: every row at another rowid.
void Reload(Installation& inst) {
  Exec(inst,
       "CREATE TEMP TABLE held AS SELECT * FROM Zkr321Bew ORDER BY rowid DESC; "
       "DELETE FROM Zkr321Bew; INSERT INTO Zkr321Bew SELECT * FROM held ORDER BY rowid; "
       "DROP TABLE held;");
}

// Bookings old enough that the run's own purge deletes them in its commit
// (late bookings).
std::vector<Booking> Late(std::vector<Booking> bookings) {
  for (Booking& b : bookings) b.dat = "2001-01-01 00:00:00";
  return bookings;
}

// Each booking counted n times.
std::map<std::string, int> Times(const std::vector<Booking>& bookings, int n) {
  std::map<std::string, int> times;
  for (const Booking& b : bookings) times[b.tid] = n;
  return times;
}

std::vector<DeadRunCase> DeadRunCases() {
  const auto older_twin = [](Installation& inst) {
    // Transferred long ago, with the key of the last booking.
    Booking twin = Tid("T0", "W106");
    twin.ukz = "4";
    inst.Insert({twin});
    Exec(inst, "UPDATE Zkr321Bew SET BewUdt='2026-01-01 00:00:00.000000' WHERE BewTID='T0'");
  };
  const auto deleted = [](Installation& inst) {
    Exec(inst, "DELETE FROM Zkr321Bew WHERE BewTID='T6'");
  };
  const auto marked_by_other = [](Installation& inst) {
    Exec(inst,
         "UPDATE Zkr321Bew SET BewUkz=4, BewUdt='2099-01-01 00:00:00.000000' "
         "WHERE BewTID='T6'");
  };
  const auto reset = [](Installation& inst) {
    Exec(inst, "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL WHERE BewTID='T6'");
  };
  std::vector<Booking> long_key = Six();
  long_key.back().idn = kLongIdn;
  const std::vector<Booking> late = Late(Six());
  std::vector<DeadRunCase> cases;
  for (const bool committed : {true, false}) {
    const char* settled = committed ? kCommitted : kNotCommitted;
    // Doubles only where a doubt kept the lines of a run that had not
    // committed: its bookings stayed pending and were handed over again.
    const auto doubt = [committed](const std::vector<Booking>& bookings) {
      return committed ? std::map<std::string, int>{} : Times(bookings, 2);
    };
    cases.push_back({"an older transferred twin of the last row",
                     committed,
                     Six(),
                     older_twin,
                     nullptr,
                     settled,
                     {}});
    // The first row still bears the run's mark, or is pending as the run
    // read it; the last was deleted by someone, which proves nothing.
    std::map<std::string, int> deleted_times = doubt(Six());
    deleted_times[kLast] = 1;
    cases.push_back({"the last row deleted", committed, Six(), nullptr, deleted,
                     committed ? kCommitted : kUnknown, deleted_times});
    std::map<std::string, int> marked_times = doubt(Six());
    marked_times[kLast] = 1;
    cases.push_back({"the last row marked by another transaction", committed, Six(), nullptr,
                     marked_by_other, committed ? kCommitted : kUnknown, marked_times});
    // Committed: the installation asked for the booking once more by
    // resetting it, so it is handed over a second time.
    cases.push_back(
        {"the last row reset to pending", committed, Six(), nullptr, reset, settled,
         committed ? std::map<std::string, int>{{kLast, 2}} : std::map<std::string, int>{}});
    cases.push_back({"a 300-byte BewIDN", committed, long_key, nullptr, nullptr, settled, {}});
    // A row the run's own purge removed proves nothing either way: a
    // booking sent again can take its address.
    cases.push_back({"every marked row purged by the run's own commit", committed, late, nullptr,
                     nullptr, kUnknown, doubt(late)});
    // By one row's key an older build's witness cannot tell a twin or a
    // reset from the run's own mark.
    cases.push_back({"a record of an older build", committed, Six(), nullptr, nullptr, kUnknown,
                     doubt(Six()), true});
    // Renumbered rows are other rows at the witness's addresses: never
    // "bestaetigt" for a run that did not commit.
    cases.push_back({"the table reloaded, every row at another rowid", committed, Six(), nullptr,
                     Reload, committed ? kCommitted : kUnknown, doubt(Six())});
    cases.push_back({"late bookings, the table reloaded", committed, late, nullptr, Reload,
                     kUnknown, doubt(late)});
  }
  // One booking, deleted after the commit: nothing is left to tell; the
  // line stays, never cut.
  cases.push_back({"the only row deleted",
                   true,
                   {Tid("T1", "W101")},
                   nullptr,
                   [](Installation& inst) { Exec(inst, "DELETE FROM Zkr321Bew"); },
                   kUnknown,
                   {}});
  // Late bookings purged by the run's own commit, then sent again by their
  // terminals: the new rows take the freed rowids, pending, with the same
  // keys. Each row, old and new, stands once.
  {
    const std::vector<Booking> resent_late = Late(Six());
    std::vector<Booking> all = resent_late;
    for (const Booking& b : resent_late) {
      Booking again = b;
      again.tid = "R" + b.tid.substr(1);
      all.push_back(again);
    }
    cases.push_back({"late bookings purged by the run, then sent again",
                     true,
                     resent_late,
                     nullptr,
                     [resent_late](Installation& inst) {
                       std::vector<Booking> again = resent_late;
                       for (Booking& b : again) b.tid = "R" + b.tid.substr(1);
                       inst.Insert(again);
                       ASSERT_EQ(Column(inst, "SELECT min(rowid) FROM Zkr321Bew"),
                                 std::vector<std::string>{"1"})
                           << "the new rows should take the freed rowids";
                     },
                     kUnknown,
                     {},
                     false,
                     all});
  }
  // After a commit others reset the first row to pending and delete the
  // last: with only two rows nothing is left to tell; with three, the
  // run's mark between them does.
  for (const bool keep_mark_time : {true, false}) {
    const std::string reset_first =
        keep_mark_time ? "UPDATE Zkr321Bew SET BewUkz=NULL WHERE BewTID='T1'"
                       : "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL WHERE BewTID='T1'";
    const auto edit = [reset_first](const char* last) {
      return [reset_first, last](Installation& inst) {
        Exec(inst, reset_first);
        Exec(inst, std::string("DELETE FROM Zkr321Bew WHERE BewTID='") + last + "'");
      };
    };
    const std::vector<Booking> two = {Tid("T1", "W101"), Tid("T2", "W102")};
    const std::vector<Booking> three = {Tid("T1", "W101"), Tid("T2", "W102"), Tid("T3", "W103")};
    // T1 was asked for once more by its reset: a second line is its due.
    cases.push_back({keep_mark_time ? "two rows: first reset (BewUdt kept), last deleted"
                                    : "two rows: first reset (BewUdt cleared), last deleted",
                     true,
                     two,
                     nullptr,
                     edit("T2"),
                     kUnknown,
                     {{"T1", 2}}});
    cases.push_back({keep_mark_time ? "three rows: first reset (BewUdt kept), last deleted"
                                    : "three rows: first reset (BewUdt cleared), last deleted",
                     true,
                     three,
                     nullptr,
                     edit("T3"),
                     kCommitted,
                     {{"T1", 2}}});
  }
  return cases;
}

// A run dies in its commit window (its record says committing, with the
// witness); the commit was made, or it was not (the database as it was
// before the run). The table then changes, and the next run settles the
// dead run's lines by the witness.
TEST(RowWitness, RunDiedInItsCommitIsSettledWhateverTheTableHoldsByThen) {
  for (const TestDatabaseFactory declaration :
       {MakeSqliteTestDatabase, MakeSqlitePlainTestDatabase}) {
    for (const DeadRunCase& c : DeadRunCases()) {
      SCOPED_TRACE(std::string(c.name) + (c.committed ? ", committed" : ", not committed") +
                   (declaration == MakeSqliteTestDatabase ? "" : ", plain declaration"));
      Installation inst(declaration);
      inst.WriteSettings();
      inst.Insert(c.bookings);
      if (c.before_run) c.before_run(inst);
      const std::string db_path = inst.run_dir + "/bew.db";
      const std::string before_path = inst.root + "/before.db";
      CopyDatabase(db_path, before_path);

      FaultEnv env;
      DieAfterTheCommit(env, inst.export_file);
      RunInProcess(inst, env);
      ASSERT_TRUE(env.Crashed()) << "the run did not reach its commit";
      env.PowerCut();
      const std::string record = RunRecordOf(inst.export_file);
      ASSERT_NE(record.find(" committing sqlite2:"), std::string::npos) << record;
      if (!c.committed) CopyDatabase(before_path, db_path);
      if (c.older_record) WriteOlderRecord(inst.export_file);
      if (c.before_next) c.before_next(inst);

      const size_t seen = inst.Protocol().size();
      ASSERT_EQ(RunInProcess(inst, platform::DefaultEnv()), 1);
      const std::string protocol = inst.Protocol().substr(seen);
      EXPECT_TRUE(Contains(protocol, c.settled)) << record << "\n" << protocol;
      if (!c.committed) {
        EXPECT_FALSE(Contains(protocol, kCommitted)) << protocol;
      }
      EXPECT_EQ(RunRecordOf(inst.export_file), "");

      const std::vector<Booking>& rows = c.rows.empty() ? c.bookings : c.rows;
      const std::string file = inst.ExportFile();
      const std::map<std::string, int> lines = LinesByTid(file);
      for (const Booking& b : rows) {
        const int expected = c.times.count(b.tid) != 0 ? c.times.at(b.tid) : 1;
        const int n = lines.count(b.tid) != 0 ? lines.at(b.tid) : 0;
        EXPECT_EQ(n, expected) << b.tid;
      }
      for (const auto& [tid, n] : lines) {
        const bool known =
            std::any_of(rows.begin(), rows.end(), [&](const Booking& b) { return b.tid == tid; });
        EXPECT_TRUE(known) << tid << " has " << n << " lines";
      }
      // Every booking marked has its line, and none is left pending.
      ExpectNoMarkWithoutLine(inst, file, rows);
      EXPECT_TRUE(inst.Pending().empty());
      if (HasFailure()) return;
    }
  }
}

struct TwinCase {
  const char* name;
  TestDatabaseFactory db;
  std::string second_idn;  // the first twin's BewIDN is "X1"
};

// Two rows with one key; the line of the second the cursor delivers cannot
// be written (the disk is full at that write). The run ends with 91, the
// first twin is marked and in the file, the second stays pending, and the
// next run hands it over once.
TEST(RowWitness, TwinWhoseLineCannotBeWrittenStaysPending) {
  const TwinCase cases[] = {
      {"same key", MakeSqliteTestDatabase, "X1"},
      {"same key, plain declaration", MakeSqlitePlainTestDatabase, "X1"},
      // Equal under the shipped declaration's COLLATE RTRIM.
      {"key with trailing blanks", MakeSqliteTestDatabase, "X1  "},
  };
  for (const TwinCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.db);
    inst.WriteSettings();
    const std::vector<Booking> twins = {Tid("TA", "X1"), Tid("TB", c.second_idn)};
    inst.Insert(twins);
    FaultEnv env;
    env.FailNth(FaultEnv::Op::kWrite, 2, ENOSPC);
    EXPECT_EQ(RunInProcess(inst, env), 91);
    const std::string after = inst.ExportFile();
    const std::map<std::string, int> lines = LinesByTid(after);
    ASSERT_EQ(lines.size(), 1u) << after;
    ExpectNoMarkWithoutLine(inst, after, twins);
    EXPECT_EQ(Column(inst, "SELECT count(*) FROM Zkr321Bew WHERE BewUkz IS NOT 4"),
              std::vector<std::string>{"1"});

    EXPECT_EQ(RunInProcess(inst, platform::DefaultEnv()), 1);
    const std::map<std::string, int> all = LinesByTid(inst.ExportFile());
    EXPECT_EQ(all, (std::map<std::string, int>{{"TA", 1}, {"TB", 1}}));
    EXPECT_TRUE(inst.Pending().empty());
  }
}

// A table declared WITHOUT ROWID has no rowid: every mark goes by the key,
// and a run marks every booking it hands over, twins included. It gives no
// commit witness: a run that died in its commit leaves its lines to the
// next run as "ungewiss", never cut.
TEST(RowWitness, TableWithoutRowidsIsMarkedByTheKeyAndItsDeadRunKeepsItsLines) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  Exec(inst,
       "DROP TABLE Zkr321Bew; CREATE TABLE Zkr321Bew (BewTID TEXT PRIMARY KEY, BewLID TEXT, "
       "BewIDN TEXT COLLATE RTRIM, BewSto TEXT COLLATE RTRIM, BewDtm TEXT, BewUhr TEXT, "
       "BewLfn TEXT COLLATE RTRIM, BewArt TEXT, BewTas TEXT, BewEra TEXT, BewKze TEXT, "
       "BewBer TEXT, BewErq TEXT, BewKst TEXT, BewQua TEXT, BewSrc TEXT, BewRes TEXT, "
       "BewUkz INTEGER, BewUdt TEXT, BewDat TEXT) WITHOUT ROWID; "
       "CREATE INDEX Zkr321Bew_Key ON Zkr321Bew (BewIDN, BewSto, BewDtm, BewUhr, BewLfn);");
  std::vector<Booking> bookings = Six();
  bookings.push_back(Tid("T7", "W106"));  // a twin of T6
  inst.Insert(bookings);

  FaultEnv env;
  DieAfterTheCommit(env, inst.export_file);
  RunInProcess(inst, env);
  ASSERT_TRUE(env.Crashed()) << "the run did not reach its commit";
  env.PowerCut();
  EXPECT_TRUE(RunRecordOf(inst.export_file).ends_with(" committing"))
      << RunRecordOf(inst.export_file);
  EXPECT_EQ(Column(inst, "SELECT count(*) FROM Zkr321Bew WHERE BewUkz=4"),
            std::vector<std::string>{"7"});

  inst.Insert({Tid("T8", "W108")});
  ASSERT_EQ(RunInProcess(inst, platform::DefaultEnv()), 1);
  EXPECT_TRUE(Contains(inst.Protocol(), kUnknown)) << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());
  std::map<std::string, int> expected{{"T8", 1}};
  for (const Booking& b : bookings) expected[b.tid] = 1;
  EXPECT_EQ(LinesByTid(inst.ExportFile()), expected);
}

}  // namespace
