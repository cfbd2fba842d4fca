// The booking cursor, the transfer mark and the purge through the statement
// modules, against the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bewgen/PgBookings.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/pg/PgDialect.h"
#include "db/pg/PgStatus.h"
#include "kit/PgTest.h"
#include "kit/ScopedEnv.h"
#include "kit/Statements.h"
#include "kit/ThreeMonthsBefore.h"

namespace {

using PgBookingTest = PgTest;

// The answers of the next n marks on their way, in the order sent.
std::vector<int32_t> MarkAnswers(size_t n) {
  std::vector<int32_t> answers;
  for (size_t i = 0; i < n; ++i) answers.push_back(SQL_MarkAnswer());
  return answers;
}

std::string Ids(const std::vector<BewRecord>& rows) {
  std::string ids;
  for (const BewRecord& r : rows) ids += std::string(r.BewIDN.data()) + "/" + r.BewLfn.data() + " ";
  return ids;
}

TEST_F(PgBookingTest, DeliversPendingBookingsInByteOrderOfTheKey) {
  Insert({{"bewidn", "'b'"}, {"bewlfn", "'1'"}});
  Insert({{"bewidn", "'b'"}, {"bewlfn", "'2'"}, {"bewukz", "4"}});  // transferred
  Insert({{"bewidn", "'b'"}, {"bewlfn", "'3'"}, {"bewukz", "3"}});
  Insert({{"bewidn", "' '"}});
  Insert({{"bewidn", "''"}});  // NULL in Oracle
  Insert({{"bewidn", "NULL"}});
  Insert({{"bewidn", "'B'"}});  // before a and b in byte order, after them in German
  Insert({{"bewidn", "'a'"}, {"bewlfn", "'5'"}, {"bewdtm", "'2024-03-06 00:00:00'"}});
  Insert({{"bewidn", "'a'"}, {"bewlfn", "'4'"}, {"bewuhr", "'2024-03-05 08:00:00'"}});
  Insert({{"bewidn", "'a'"}, {"bewlfn", "'3'"}});
  Insert({{"bewidn", "'a'"}, {"bewlfn", "'10'"}});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<BewRecord> rows = FetchAll();
  EXPECT_EQ(Ids(rows), "B/1 a/10 a/3 a/4 a/5 b/1 b/3 ");
  BewRecord after_end;
  EXPECT_EQ(SQL_FetchBew(after_end), kSqlNotFound);
  EXPECT_EQ(SQL_CloseBew(), 0);
}

TEST_F(PgBookingTest, FetchTrimsFieldsKeepsDateDigitsAndEmptiesNulls) {
  Insert({{"bewtid", "'T 1 \t '"},
          {"bewsto", "'A       '"},
          {"bewkst", "NULL"},
          {"bewres", "'  R'"},
          {"bewuhr", "'0999-12-31 23:59:58'"}});
  Insert({{"bewidn", "'1002'"}, {"bewdtm", "NULL"}, {"bewuhr", "NULL"}});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<BewRecord> rows = FetchAll();
  ASSERT_EQ(rows.size(), 2u);
  const BewRecord& r = rows[0];
  EXPECT_STREQ(r.BewTID.data(), "T 1");
  EXPECT_STREQ(r.BewLID.data(), "L1");
  EXPECT_STREQ(r.BewIDN.data(), "1001");
  EXPECT_STREQ(r.BewSto.data(), "A");
  EXPECT_STREQ(r.BewDtm.data(), "20240305000000");
  EXPECT_STREQ(r.BewUhr.data(), "09991231235958");
  EXPECT_STREQ(r.BewLfn.data(), "1");
  EXPECT_STREQ(r.BewKst.data(), "");
  EXPECT_STREQ(r.BewRes.data(), "  R");
  EXPECT_STREQ(r.BewSrc.data(), "DTA");
  EXPECT_STREQ(r.BewQua.data(), "Q1");
  EXPECT_STREQ(rows[1].BewDtm.data(), "");
  EXPECT_STREQ(rows[1].BewUhr.data(), "");
  EXPECT_STREQ(rows[1].BewKst.data(), "KST");
}

TEST_F(PgBookingTest, UmlautsArriveAsWindows1252AndMarkTheirRow) {
  // The owner writes UTF-8: \xC3\x9C is U+00DC, \xC3\xBC is U+00FC.
  Insert({{"bewidn",
           "'\xC3\x9C"
           "1'"},
          {"bewkst", "'M\xC3\xBCller'"}});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<BewRecord> rows = FetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].BewIDN.data(),
               "\xDC"
               "1");
  EXPECT_STREQ(rows[0].BewKst.data(), "M\xFCller");
  EXPECT_EQ(SQL_MarkTranfer(rows[0]), 0);
  EXPECT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(OwnerQuery("SELECT bewukz FROM keldomar.zkr321bew")[0][0], "4");
}

// A table with inheritance children (partitions are children too) delivers
// the rows of several relations, whose row versions may stand at the same
// address: each mark changes its own row only, twins with the same key
// included.
TEST_F(PgBookingTest, RowsOfSeveralRelationsAreMarkedEachByItsOwnMark) {
  Owner("DROP TABLE IF EXISTS keldomar.zkr321bew_child");
  Owner("CREATE TABLE keldomar.zkr321bew_child () INHERITS (keldomar.zkr321bew)");
  Insert();
  Owner("INSERT INTO keldomar.zkr321bew_child SELECT * FROM keldomar.zkr321bew");  // its twin
  Insert({{"bewidn", "'1002'"}});
  // The twins stand at the same address, each in its own relation.
  EXPECT_EQ(OwnerQuery("SELECT count(DISTINCT ctid), count(DISTINCT tableoid)"
                       " FROM keldomar.zkr321bew WHERE bewidn = '1001'"),
            (PgRows{{"1", "2"}}));
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord booking;
  std::vector<std::string> ids;
  while (SQL_FetchBew(booking) == 0) {
    ids.emplace_back(booking.BewIDN.data());
    EXPECT_EQ(SQL_MarkTranfer(booking), 0) << ids.back();
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << ids.back();
    EXPECT_EQ(OwnerQuery("SELECT 1 FROM keldomar.zkr321bew").size(), 3u);  // nothing seen yet
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1001", "1002"}));
  EXPECT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew WHERE bewukz = 4")[0][0], "3");
  Owner("DROP TABLE keldomar.zkr321bew_child");
}

// The cursor and the purge as the run sends them reach their rows through
// the shipped partial indexes, not a scan of the table, on a table of some
// size whose rows are mostly transferred, as at a site: before the server
// has statistics and after a fresh ANALYZE. The cursor is asked as the run
// declares it.
TEST_F(PgBookingTest, CursorAndPurgeReadNoWholeTable) {
  InsertNumbered(20000, {{"bewidn", "'P' || i"},
                         {"bewukz", "CASE WHEN i % 200 = 0 THEN NULL ELSE 4 END"},
                         {"bewdat", "localtimestamp(0) - i * interval '5 minutes'"}});
  const PgStatement* cursor = FindPgStatement(SqlKind::kOpen, kBookingCursorText);
  const PgStatement* purge = FindPgStatement(SqlKind::kDelete, kDeleteOldText);
  ASSERT_NE(cursor, nullptr);
  ASSERT_NE(purge, nullptr);
  for (const bool analyzed : {false, true}) {
    if (analyzed) Owner("ANALYZE keldomar.zkr321bew");
    const struct {
      std::string explain;
      const char* index;
    } cases[] = {
        {"EXPLAIN (COSTS OFF) DECLARE c NO SCROLL CURSOR FOR " + std::string(cursor->pg),
         "zkr321bew_pending"},
        {"EXPLAIN (COSTS OFF) " + std::string(purge->pg), "zkr321bew_purge"},
    };
    for (const auto& c : cases) {
      Owner("BEGIN");
      std::string plan;
      for (const auto& row : OwnerQuery(c.explain)) plan += row[0].value_or("") + "\n";
      Owner("ROLLBACK");
      EXPECT_NE(plan.find(c.index), std::string::npos) << analyzed << "\n" << plan;
      EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << analyzed << "\n" << plan;
    }
  }
}

// The commit witness names the transaction on its server, database and
// timeline. What a later session learns from a witness: the server's answer
// for a witness of its own; nothing from one of another server, database or
// timeline; and from one that names no server (an earlier build's bare id,
// or a server that would not tell who it is) the answer, except that an
// aborted transaction may be another server's and is not believed.
TEST_F(PgBookingTest, CommitWitnessIsAnsweredOnlyByItsOwnServer) {
  const std::string committed = OwnerQuery("SELECT txid_current()")[0][0].value_or("");
  Owner("BEGIN");
  const std::string aborted = OwnerQuery("SELECT txid_current()")[0][0].value_or("");
  Owner("ROLLBACK");
  ASSERT_EQ(Login(), 0);
  std::string witness;
  ASSERT_EQ(SQL_CommitWitness(witness), 0);
  ASSERT_TRUE(witness.starts_with("pg2:")) << witness;
  const std::string server = witness.substr(4, witness.rfind(':') - 4);
  ASSERT_NE(server, "-") << "the test server tells who it is";
  EXPECT_EQ(std::count(server.begin(), server.end(), ':'), 2) << server;
  const std::string system = server.substr(0, server.find(':'));
  const std::string rest = server.substr(server.find(':'));
  const std::string database = rest.substr(1, rest.rfind(':') - 1);
  const std::string other_system = system == "1" ? "2" : "1";
  const std::string other_database = database == "1" ? "2" : "1";
  const std::string other_timeline = server.substr(0, server.rfind(':')) + ":999";

  struct Case {
    std::string witness;
    CommitFate fate;
  } cases[] = {
      {"pg2:" + server + ":" + committed, CommitFate::kCommitted},
      {"pg2:" + server + ":" + aborted, CommitFate::kNotCommitted},
      {"pg2:" + other_system + rest + ":" + aborted, CommitFate::kUnknown},
      {"pg2:" + other_system + rest + ":" + committed, CommitFate::kUnknown},
      {"pg2:" + system + ":" + other_database + rest.substr(rest.rfind(':')) + ":" + aborted,
       CommitFate::kUnknown},
      {"pg2:" + other_timeline + ":" + aborted, CommitFate::kUnknown},
      {"pg2:-:" + committed, CommitFate::kCommitted},
      {"pg2:-:" + aborted, CommitFate::kUnknown},
      {"pg:" + committed, CommitFate::kCommitted},
      {"pg:" + aborted, CommitFate::kUnknown},
      {"pg2:" + server + ":99999999999", CommitFate::kUnknown},  // never given
      {"pg2:" + server + ":x", CommitFate::kUnknown},
      {"sqlite:t31", CommitFate::kUnknown},
  };
  for (const Case& c : cases) {
    CommitFate fate = CommitFate::kInProgress;
    EXPECT_EQ(SQL_AskCommitWitness(c.witness, fate), 0) << c.witness;
    EXPECT_EQ(fate, c.fate) << c.witness;
  }
  // None of the questions harmed the session's transaction.
  Insert();
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord booking;
  ASSERT_EQ(SQL_FetchBew(booking), 0);
  EXPECT_EQ(SQL_MarkTranfer(booking), 0);
  EXPECT_EQ(SQL_Commit(), 1);
}

TEST_F(PgBookingTest, RefusedMarksAndPurgeUndoOnlyThemselvesAndTheCursorReadsOn) {
  InsertNumbered(2500, {{"bewidn", "'K' || lpad(i::text, 5, '0')"},
                        {"bewuhr", "'2024-03-05 07:00'"},
                        {"bewdat", "'2024-03-05'"}});
  Insert({{"bewidn", "'old-1'"}, {"bewukz", "4"}, {"bewdat", "'2000-01-01'"}});
  Insert({{"bewidn", "'old-2'"}, {"bewukz", "4"}, {"bewdat", "'2000-01-01'"}});
  // K01000 ends the cursor's first batch from the server and K01001 starts
  // the second: the next read follows right after a rollback to a savepoint.
  const std::set<std::string> refused{"K00500", "K01000", "K01001"};
  RefuseChanges("'K00500', 'K01000', 'K01001', 'old-2'");
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  size_t delivered = 0;
  BewRecord booking;
  int32_t status;
  while ((status = SQL_FetchBew(booking)) == 0) {
    std::string id = booking.BewIDN.data();
    std::string number = std::to_string(++delivered);
    ASSERT_EQ(id, "K" + std::string(5 - number.size(), '0') + number);
    EXPECT_EQ(SQL_MarkTranfer(booking), refused.contains(id) ? SqlStateStatus("P0001") : 0) << id;
  }
  EXPECT_EQ(status, kSqlNotFound);
  EXPECT_EQ(delivered, 2500u);
  EXPECT_EQ(SQL_CloseBew(), 0);
  // One refused row undoes the whole purge, old-1 included, and nothing else.
  EXPECT_EQ(SQL_DeleteOld(), SqlStateStatus("P0001"));
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew WHERE bewukz IS NULL ORDER BY 1"),
            (PgRows{{"K00500"}, {"K01000"}, {"K01001"}}));
  EXPECT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew WHERE bewukz = 4")[0][0], "2499");
}

// Marks in flight, a window of them sent before the first answer is read:
// a mark that finds no row is answered "not found", a refused one undoes
// only itself, and every other mark gets the answer and row it would have
// had alone, beside the refused one in its window and in the window after.
TEST_F(PgBookingTest, MarksInFlightAreEachAnsweredAsAlone) {
  InsertNumbered(6, {{"bewidn", "'K' || lpad(i::text, 5, '0')"}});
  RefuseChanges("'K00003'");
  ASSERT_EQ(Login(), 0);
  ASSERT_GT(SQL_MarkWindow(), 6);
  ASSERT_EQ(SQL_OpenBew(), 0);
  const BewRecord nowhere = BookingKey("K99999", "A", "20240305000000", "20240305070902", "1");
  const int32_t refused = SqlStateStatus("P0001");
  struct Window {
    std::vector<bool> nowhere_before;  // per booking: a mark of no row sent before it
    std::vector<int32_t> answers;      // in the order sent
  } windows[] = {
      {{false, true, false, true}, {0, kSqlNotFound, 0, refused, kSqlNotFound, 0}},
      {{false, true}, {0, kSqlNotFound, 0}},
  };
  BewRecord booking;
  for (const Window& w : windows) {
    for (bool before : w.nowhere_before) {
      if (before) {
        ASSERT_EQ(SQL_SendMark(nowhere), 0);
      }
      ASSERT_EQ(SQL_FetchBew(booking), 0);
      ASSERT_EQ(SQL_SendMark(booking), 0);
    }
    EXPECT_EQ(MarkAnswers(w.answers.size()), w.answers);
  }
  EXPECT_EQ(SQL_FetchBew(booking), kSqlNotFound);
  EXPECT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew WHERE bewukz = 4 ORDER BY 1"),
            (PgRows{{"K00001"}, {"K00002"}, {"K00004"}, {"K00005"}, {"K00006"}}));
  EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew WHERE bewukz IS NULL"),
            (PgRows{{"K00003"}}));
}

// The run sends the next window before it reads the answers of the one
// before. A mark refused in the window read aborts what was sent behind it,
// the open window among it: each of those marks is still answered as alone.
// Windows of three; steps: send the next n bookings' marks, or read the
// answers of the oldest marks on their way.
TEST_F(PgBookingTest, AWindowSentBehindARefusedMarkIsAnsweredAsAlone) {
  InsertNumbered(10, {{"bewidn", "'K' || lpad(i::text, 5, '0')"}});
  RefuseChanges("'K00002', 'K00008'");
  ScopedEnv env;
  env.Set("MORVASK_MARK_WINDOW", "3");
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_MarkWindow(), 3);
  ASSERT_EQ(SQL_OpenBew(), 0);
  const int32_t refused = SqlStateStatus("P0001");
  struct Step {
    int send;                      // marks to send
    std::vector<int32_t> answers;  // else: the answers to read, in order
  } steps[] = {
      {3, {}},               // K1-K3, a full window
      {2, {}},               // K4, K5 in the open window behind it
      {0, {0, refused, 0}},  // K2 refused: K3 to K5 read away and sent again
      {1, {}},               // K6, a new window
      {0, {0, 0}},           // K4, K5
      {2, {}},               // K7, K8: K6 to K8 a full window
      {1, {}},               // K9 open behind it
      {0, {0, 0, refused}},  // K8 refused at the window's end
      {1, {}},               // K10
      {0, {0, 0}},           // K9, K10
  };
  BewRecord booking;
  for (const Step& step : steps) {
    for (int i = 0; i < step.send; ++i) {
      ASSERT_EQ(SQL_FetchBew(booking), 0);
      ASSERT_EQ(SQL_SendMark(booking), 0) << booking.BewIDN.data();
    }
    EXPECT_EQ(MarkAnswers(step.answers.size()), step.answers);
  }
  EXPECT_EQ(SQL_FetchBew(booking), kSqlNotFound);
  EXPECT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew WHERE bewukz IS NULL ORDER BY 1"),
            (PgRows{{"K00002"}, {"K00008"}}));
  EXPECT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew WHERE bewukz = 4")[0][0], "8");
}

TEST_F(PgBookingTest, FailedReadAbortsTheTransactionAndTheCommitReportsIt) {
  Insert();
  Insert({{"bewidn", "'1002'"}});
  Owner(PgUnreadableRowSql("1002"));
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord booking;
  EXPECT_EQ(SQL_FetchBew(booking), SqlStateStatus("P0001"));
  EXPECT_EQ(SQL_MarkTranfer(BookingKey("1001", "A", "20240305000000", "20240305070902", "1")),
            SqlStateStatus("25P02"));
  EXPECT_EQ(SQL_Commit(), 0);
  EXPECT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew WHERE bewukz = 4")[0][0], "0");
}

// Every mark the backend sends reaches its row without a scan of the table:
// the mark by a given key through the key index, the mark of a delivered row
// by its row version. The planner sees a table of some size with its
// statistics, as at a site.
TEST_F(PgBookingTest, EveryMarkReachesItsRowWithoutAScan) {
  InsertNumbered(20000,
                 {{"bewidn", "'P' || i"}, {"bewsto", "'T1'"}, {"bewuhr", "'2024-03-05 07:00:00'"}});
  Owner("ANALYZE keldomar.zkr321bew");
  const PgStatement* given = FindPgStatement(SqlKind::kUpdate, kMarkTransferText);
  ASSERT_NE(given, nullptr);
  struct Case {
    const PgStatement* mark;
    const char* args;
    const char* access;  // what the plan must show
  } cases[] = {
      {given, "'P77', 'T1', '20240305000000', '20240305070000', '1'", "zkr321bew_key"},
      {&PgRowMark(),
       "'(12,3)', 'keldomar.zkr321bew'::regclass, 'P77', 'T1', '2024-03-05',"
       " '2024-03-05 07:00:00', '1'",
       "Tid Scan"},
      {&PgRowMark(),
       "'(12,3)', 'keldomar.zkr321bew'::regclass, 'P77', NULL, '2024-03-05', NULL, '1'",
       "Tid Scan"},
  };
  for (const Case& c : cases) {
    Owner("DEALLOCATE ALL");
    Owner(std::string("PREPARE mark AS ") + std::string(c.mark->pg));
    std::string plan;
    for (const auto& row : OwnerQuery(std::string("EXPLAIN EXECUTE mark(") + c.args + ")"))
      plan += row[0].value_or("") + "\n";
    EXPECT_NE(plan.find(c.access), std::string::npos) << c.mark->name << "\n" << plan;
    EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << c.mark->name << "\n" << plan;
  }
}

TEST_F(PgBookingTest, PurgeCutoffIsThreeCalendarMonthsAlsoAtAMonthEnd) {
  const PgStatement* purge = FindPgStatement(SqlKind::kDelete, kDeleteOldText);
  ASSERT_NE(purge, nullptr);
  for (const ThreeMonthsBeforeCase& c : kThreeMonthsBefore) {
    // The purge as the backend runs it, with the server's clock set to now.
    std::string sql(purge->pg);
    const std::string clock = MORVASK_PG_SERVER_CLOCK;
    const std::string fixed = std::string("'") + c.now + "'::timestamp";
    size_t replaced = 0;
    for (size_t at = sql.find(clock); at != std::string::npos; at = sql.find(clock, at)) {
      sql.replace(at, clock.size(), fixed);
      at += fixed.size();
      ++replaced;
    }
    ASSERT_GT(replaced, 0u);
    Owner("TRUNCATE keldomar.zkr321bew");
    Insert({{"bewidn", "'stays'"}, {"bewukz", "4"}, {"bewdat", std::string("'") + c.cutoff + "'"}});
    Insert({{"bewidn", "'goes'"},
            {"bewukz", "4"},
            {"bewdat", std::string("'") + c.cutoff + "'::timestamp - interval '1 second'"}});
    Owner(sql);
    EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew"), (PgRows{{"stays"}})) << c.now;
  }
}

// The server's time is cut to the second, as Oracle's SYSDATE: six tenths
// before midnight are still the old day, for the protocol and the purge.
TEST_F(PgBookingTest, ServerTimeIsCutToTheSecondNotRounded) {
  const std::string fixed = "'2026-12-31 23:59:59.6'::timestamp";
  auto at_fixed_clock = [&](std::string sql) {
    const std::string clock = MORVASK_PG_SERVER_CLOCK;
    for (size_t at = sql.find(clock); at != std::string::npos;
         at = sql.find(clock, at + fixed.size()))
      sql.replace(at, clock.size(), fixed);
    return sql;
  };
  const PgStatement* sysdate = FindPgStatement(SqlKind::kSelectInto, kSysDateText);
  ASSERT_NE(sysdate, nullptr);
  EXPECT_EQ(OwnerQuery(at_fixed_clock(std::string(sysdate->pg))),
            (PgRows{{"31.12.2026 23:59:59"}}));

  // The purge's cut-off is 30.09.2026 23:59:59 (the month's last day), not
  // a second later: a row transferred at that very second stays.
  const PgStatement* purge = FindPgStatement(SqlKind::kDelete, kDeleteOldText);
  ASSERT_NE(purge, nullptr);
  Owner("TRUNCATE keldomar.zkr321bew");
  Insert({{"bewidn", "'stays'"}, {"bewukz", "4"}, {"bewdat", "'2026-09-30 23:59:59'"}});
  Insert({{"bewidn", "'goes'"}, {"bewukz", "4"}, {"bewdat", "'2026-09-30 23:59:58'"}});
  Owner(at_fixed_clock(std::string(purge->pg)));
  EXPECT_EQ(OwnerQuery("SELECT bewidn FROM keldomar.zkr321bew"), (PgRows{{"stays"}}));
}

TEST_F(PgBookingTest, ServerGoneMidRunIsAnErrorAndNothingIsCommitted) {
  for (int i = 0; i < 3; ++i) Insert({{"bewlfn", "'" + std::to_string(i) + "'"}});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord booking;
  ASSERT_EQ(SQL_FetchBew(booking), 0);
  ASSERT_EQ(SQL_MarkTranfer(booking), 0);
  PgRows killed = OwnerQuery(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity"
      " WHERE usename = '" +
      server_.user + "' AND application_name = 'Morvask'");
  ASSERT_EQ(killed, (PgRows{{"t"}}));
  // Rows already read may still come; every statement that needs the server fails.
  while (SQL_FetchBew(booking) == 0) {
  }
  EXPECT_EQ(SQL_MarkTranfer(booking), kPgErrConnectionLost);
  EXPECT_EQ(SQL_CloseBew(), kPgErrConnectionLost);
  EXPECT_EQ(SQL_DeleteOld(), kPgErrConnectionLost);
  EXPECT_EQ(SQL_Commit(), 0);
  EXPECT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew WHERE bewukz = 4")[0][0], "0");
  // A new login works again.
  EXPECT_EQ(Login(), 0);
}

TEST_F(PgBookingTest, GeneratedBookingsLoadAndThePendingOnesAreDelivered) {
  Owner("BEGIN");
  BookingGen gen(7, std::chrono::sys_days{std::chrono::year{2024} / 6 / 15});
  ASSERT_EQ(CopyBookingsToPg(owner_.get(), gen, 3000), "");
  Owner("COMMIT");
  ASSERT_EQ(OwnerQuery("SELECT count(*) FROM keldomar.zkr321bew")[0][0], "3000");
  // The generator's mix holds every case the cursor must leave out.
  PgRows expected = OwnerQuery(
      "SELECT count(*) FROM keldomar.zkr321bew WHERE coalesce(bewukz, 0) <> 4"
      " AND coalesce(bewidn, '') NOT IN ('', ' ')");
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<BewRecord> rows = FetchAll();
  EXPECT_EQ(std::to_string(rows.size()), *expected[0][0]);
}

}  // namespace
