// The commit on a PostgreSQL server, where it can be refused with a definite
// answer or outlive the process that asked for it: a deferred constraint
// trigger raises, or takes its time, at commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "kit/Installation.h"
#include "kit/PgTestServer.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};
const std::string kTake = MORVASK_BIN_DIR "/morvask-take";
const std::string kLineTail = ",T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n";

std::string RunRecordOf(const std::string& path) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), "user.morvask.run", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
}

std::vector<Booking> Bookings(const std::string& prefix, int n) {
  std::vector<Booking> bookings;
  for (int i = 0; i < n; ++i) {
    Booking b;
    b.idn = prefix + std::to_string(100 + i);
    bookings.push_back(b);
  }
  return bookings;
}

std::string LinesOf(const std::vector<Booking>& bookings) {
  std::string lines;
  for (const Booking& b : bookings) lines += b.idn + kLineTail;
  return lines;
}

// The status of a SQLSTATE: its negated base-36 value.
int32_t StatusOf(const std::string& sqlstate) {
  int32_t value = 0;
  for (char c : sqlstate) value = value * 36 + (c <= '9' ? c - '0' : c - 'A' + 10);
  return -value;
}

class PgExactlyOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    inst.WriteSettings();
  }
  void TearDown() override { inst.db->Exec("DROP TRIGGER IF EXISTS at_commit ON zkr321bew"); }
  // A deferred trigger on the marks that runs body at commit, once per row.
  void AtCommit(const std::string& body) {
    ASSERT_TRUE(inst.db->Exec(
        "CREATE OR REPLACE FUNCTION at_commit() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN " +
        body +
        "; RETURN NULL; END$$; DROP TRIGGER IF EXISTS at_commit ON zkr321bew; "
        "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON zkr321bew DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION at_commit()"))
        << inst.db->LastError();
  }
  // Runs the program until its COMMIT waits at commit for an advisory lock
  // the test holds, and kills it there.
  ProcessResult RunKilledInItsCommit(int lock) {
    const std::string id = std::to_string(lock);
    AtCommit("PERFORM pg_advisory_xact_lock(" + id + ")");
    EXPECT_TRUE(inst.db->Exec("SELECT pg_advisory_lock(" + id + ")")) << inst.db->LastError();
    ProcessOptions kill;
    const std::string path = inst.export_file;
    kill.kill_when = [&] {
      return RunRecordOf(path).find(" committing ") != std::string::npos &&
             inst.db->Query("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objid = " + id +
                            " AND NOT granted")
                     .size() == 1;
    };
    return inst.Run(kArgs, kill);
  }
  // Lets go of the lock, so that the server finishes the dead run's commit.
  void LetTheServerFinishTheCommit(int lock) {
    ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_unlock(" + std::to_string(lock) + ")"))
        << inst.db->LastError();
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !inst.Pending().empty() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(inst.Pending().empty()) << "the server did not finish the commit";
  }
  Installation inst{MakePgTestDatabase};
};

TEST_F(PgExactlyOnce, PostgreSQLCommitRefusedTakesTheRunsLinesBack) {
  const std::string earlier = "E1" + kLineTail + "OK";  // a foreign tail, kept
  WriteFile(inst.export_file, earlier);
  const std::vector<Booking> bookings = Bookings("C", 30);
  inst.Insert(bookings);
  AtCommit("RAISE EXCEPTION 'refused at commit'");

  const ProcessResult refused = inst.Run(kArgs);

  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_EQ(inst.ExportFile(), earlier);
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
  EXPECT_EQ(inst.Pending().size(), bookings.size());
  // The line feed that ended the foreign tail was this run's too.
  const std::string taken_back = std::to_string(1 + LinesOf(bookings).size());
  EXPECT_NE(inst.Protocol().find(
                "Commit fehlgeschlagen, Fehler: " + std::to_string(StatusOf("P0001")) +
                "\nZeilen dieses Laufs aus der Zieldatei entfernt (" + taken_back + " Bytes)\n"),
            std::string::npos)
      << inst.Protocol();

  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER at_commit ON zkr321bew"));
  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(inst.ExportFile(), earlier + "\n" + LinesOf(bookings));
}

// Protocol texts of the next run about a run that died during its commit.
std::string Settled(bool committed, const std::vector<Booking>& bookings) {
  const std::string bytes = "(" + std::to_string(LinesOf(bookings).size()) + " Bytes)\n";
  return committed ? "Commit eines abgebrochenen Laufs in der Datenbank best\xE4tigt, seine "
                     "Zeilen bleiben in der Zieldatei " +
                         bytes
                   : "Commit eines abgebrochenen Laufs nicht erfolgt, seine Zeilen aus der "
                     "Zieldatei entfernt " +
                         bytes;
}

// The process dies while its COMMIT waits in a commit-time trigger for a
// lock the test holds; the server goes on and commits once the lock is
// free. A run that starts before then finds the transaction alive, keeps its
// lines and hands nothing over (94), and so does a reader (4); the run after
// the commit keeps the lines on the database's word: every booking once.
TEST_F(PgExactlyOnce, PostgreSQLProcessKilledDuringTheCommitWhichTheServerFinishes) {
  const std::vector<Booking> bookings = Bookings("D", 20);
  inst.Insert(bookings);
  AtCommit("PERFORM pg_advisory_xact_lock(4711)");
  ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_lock(4711)")) << inst.db->LastError();
  ProcessOptions kill;
  const std::string path = inst.export_file;
  kill.kill_when = [&] {
    return RunRecordOf(path).find(" committing ") != std::string::npos &&
           inst.db->Query(
                      "SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objid = 4711 "
                      "AND NOT granted")
                   .size() == 1;
  };

  const ProcessResult killed = inst.Run(kArgs, kill);

  ASSERT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  const ProcessResult early = inst.Run(kArgs);
  EXPECT_EQ(early.exit_code, 94);
  EXPECT_NE(inst.Protocol().find("Commit eines abgebrochenen Laufs in der Datenbank noch offen, "
                                 "keine \xDC"
                                 "bergabe (" +
                                 std::to_string(LinesOf(bookings).size()) + " Bytes)\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_NE(RunRecordOf(inst.export_file).find(" committing pg2:"), std::string::npos);
  const std::string taken = inst.export_dir + "/../taken.dat";
  EXPECT_EQ(RunProcess(kTake, {inst.export_dir, taken}, {}).exit_code, 4);
  EXPECT_FALSE(std::filesystem::exists(taken));

  ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_unlock(4711)")) << inst.db->LastError();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !inst.Pending().empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(inst.Pending().empty()) << "the server did not finish the commit";
  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_NE(inst.Protocol().find(Settled(true, bookings)), std::string::npos) << inst.Protocol();
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
}

// The server ends the session while its COMMIT waits in a commit-time
// trigger: the transaction is rolled back. The run cannot know that; it
// keeps its lines and its record, a reader takes nothing (4), and the next
// run learns from the server that the commit was not made, takes the lines
// back and hands every booking over once.
TEST_F(PgExactlyOnce, PostgreSQLSessionEndedDuringTheCommitWhichTheServerRollsBack) {
  const std::vector<Booking> bookings = Bookings("F", 20);
  inst.Insert(bookings);
  AtCommit("PERFORM pg_advisory_xact_lock(4712)");
  ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_lock(4712)")) << inst.db->LastError();
  std::thread cut([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           inst.db
               ->Query("SELECT pg_terminate_backend(pid, 10000) FROM pg_locks WHERE locktype = "
                       "'advisory' AND objid = 4712 AND NOT granted")
               .empty()) {
    }
  });

  const ProcessResult r = inst.Run(kArgs);
  cut.join();
  ASSERT_TRUE(inst.db->Exec("SELECT pg_advisory_unlock(4712)")) << inst.db->LastError();

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_NE(inst.Protocol().find("\nCommit ungewiss, die Zeilen dieses Laufs bleiben in der "
                                 "Zieldatei\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_NE(RunRecordOf(inst.export_file).find(" committing pg2:"), std::string::npos);
  const std::string taken = inst.export_dir + "/../taken.dat";
  EXPECT_EQ(RunProcess(kTake, {inst.export_dir, taken}, {}).exit_code, 4);
  EXPECT_FALSE(std::filesystem::exists(taken));
  EXPECT_EQ(inst.Pending().size(), bookings.size());

  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER at_commit ON zkr321bew"));
  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_NE(inst.Protocol().find(Settled(false, bookings)), std::string::npos) << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
}

// The process dies in its commit on one server, and the next run finds
// another server behind the same NET8 (a server restored from a backup taken
// after that commit, say), on which the same transaction id belongs to a
// transaction that aborted. The witness names the server it was taken on, so
// the next run asks nothing of the other one: "ungewiss", the lines stay, and
// with the other server's rows transferred every booking stands once.
TEST_F(PgExactlyOnce, PostgreSQLProcessKilledDuringTheCommitAndTheNextRunMeetsAnotherServer) {
  ScratchPgServer other_server;
  if (!other_server.Unavailable().empty()) GTEST_SKIP() << other_server.Unavailable();
  Installation other{MakePgTestDatabase};
  ASSERT_EQ(other.db->Unavailable(), "");
  // The id the run will get here must be one the other server can reach.
  const auto other_next = other.db->Query("SELECT txid_current()");
  ASSERT_EQ(other_next.size(), 1u) << other.db->LastError();
  ASSERT_TRUE(inst.db->Exec("DO $$BEGIN WHILE txid_current() < " + other_next[0][0] +
                            " + 10 LOOP COMMIT; END LOOP; END$$"))
      << inst.db->LastError();

  const std::vector<Booking> bookings = Bookings("G", 6);
  inst.Insert(bookings);
  ASSERT_EQ(RunKilledInItsCommit(4717).signal, SIGKILL);
  const std::string record = RunRecordOf(inst.export_file);
  ASSERT_NE(record.find(" committing pg2:"), std::string::npos) << record;
  const std::string id = record.substr(record.rfind(':') + 1);
  LetTheServerFinishTheCommit(4717);

  // The other server: the bookings transferred, and the run's id aborted.
  std::vector<Booking> transferred = bookings;
  for (Booking& b : transferred) b.ukz = "4";
  other.Insert(transferred);
  ASSERT_TRUE(other.db->Exec("DO $$BEGIN WHILE txid_current() < " + id +
                             " - 1 LOOP COMMIT; END LOOP; END$$"))
      << other.db->LastError();
  ASSERT_TRUE(other.db->Exec("BEGIN; SELECT txid_current(); ROLLBACK")) << other.db->LastError();
  ASSERT_EQ(other.db->Query("SELECT txid_status(" + id + ")"),
            (std::vector<std::vector<std::string>>{{"aborted"}}));

  inst.WriteSettings(other.db->Login(), other.db->Password(), other.db->Net8());
  const ProcessResult next = inst.Run(kArgs);

  EXPECT_EQ(next.exit_code, 1) << next.out;
  EXPECT_NE(inst.Protocol().find("Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben "
                                 "in der Zieldatei (" +
                                 std::to_string(LinesOf(bookings).size()) + " Bytes)\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
  EXPECT_TRUE(other.Pending().empty());
}

// The installation revoked txid_status() from PUBLIC: a run killed in its
// commit cannot have its outcome asked by any later run. That is an answer,
// not a wait: the next run says what to grant, keeps the lines ("ungewiss")
// and hands over; the export never stops at 94.
TEST_F(PgExactlyOnce, PostgreSQLOutcomeQuestionRevokedSettlesOnceAndSaysWhatToGrant) {
  const std::string revoke =
      "REVOKE EXECUTE ON FUNCTION pg_catalog.txid_status(bigint) FROM PUBLIC";
  const std::string grant = "GRANT EXECUTE ON FUNCTION pg_catalog.txid_status(bigint) TO PUBLIC";
  if (const std::string why = AsPgSuperuser("SELECT 1"); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Booking> bookings = Bookings("R", 5);
  inst.Insert(bookings);
  ASSERT_EQ(RunKilledInItsCommit(4719).signal, SIGKILL);
  LetTheServerFinishTheCommit(4719);
  ASSERT_EQ(AsPgSuperuser(revoke), "");
  const std::vector<Booking> later = Bookings("S", 2);
  inst.Insert(later);

  const size_t seen = inst.Protocol().size();
  const ProcessResult next = inst.Run(kArgs);
  const ProcessResult after = inst.Run(kArgs);
  EXPECT_EQ(AsPgSuperuser(grant), "");

  EXPECT_EQ(next.exit_code, 1) << next.out;
  EXPECT_EQ(after.exit_code, 1) << after.out;
  const std::string protocol = inst.Protocol().substr(seen);
  EXPECT_NE(
      protocol.find("Ausgang des Commits eines abgebrochenen Laufs nicht abfragbar, Fehler: " +
                    std::to_string(StatusOf("42501")) +
                    "\nAbfrage dem Benutzer nicht m\xF6glich, n\xF6tig: GRANT EXECUTE ON "
                    "FUNCTION pg_catalog.txid_status(bigint) TO " +
                    inst.db->Login() +
                    "\nCommit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in "
                    "der Zieldatei (" +
                    std::to_string(LinesOf(bookings).size()) + " Bytes)\n"),
      std::string::npos)
      << protocol;
  // Said once: the record is gone, and the run after asks nothing.
  EXPECT_EQ(protocol.find("nicht abfragbar"), protocol.rfind("nicht abfragbar")) << protocol;
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings) + LinesOf(later));
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
  EXPECT_TRUE(inst.Pending().empty());
}

}  // namespace
