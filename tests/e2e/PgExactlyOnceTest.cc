// The commit on a PostgreSQL server, where it can be refused with a definite
// answer or outlive the process that asked for it: a deferred constraint
// trigger raises, or takes its time, at commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include "kit/Installation.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};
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

// How often each BewIDN's line occurs; anything but whole lines fails.
std::map<std::string, int> LinesById(const std::string& file) {
  std::map<std::string, int> lines;
  for (size_t start = 0, end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = file.substr(start, end - start + 1);
    const std::string id = line.substr(0, line.find(','));
    EXPECT_EQ(line, id + kLineTail);
    ++lines[id];
  }
  EXPECT_TRUE(file.empty() || file.back() == '\n');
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
  void TearDown() override {
    inst.db->Exec("DROP TRIGGER IF EXISTS at_commit ON zkr321bew");
  }
  // A deferred trigger on the marks that runs body at commit, once per row.
  void AtCommit(const std::string& body) {
    ASSERT_TRUE(inst.db->Exec(
        "CREATE OR REPLACE FUNCTION at_commit() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN " +
        body + "; RETURN NULL; END$$; DROP TRIGGER IF EXISTS at_commit ON zkr321bew; "
        "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON zkr321bew DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION at_commit()")) << inst.db->LastError();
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
  EXPECT_NE(inst.Protocol().find("Commit fehlgeschlagen, Fehler: " +
                                 std::to_string(StatusOf("P0001")) +
                                 "\nZeilen dieses Laufs aus der Zieldatei entfernt (" +
                                 taken_back + " Bytes)\n"),
            std::string::npos)
      << inst.Protocol();

  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER at_commit ON zkr321bew"));
  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(inst.ExportFile(), earlier + "\n" + LinesOf(bookings));
}

TEST_F(PgExactlyOnce, PostgreSQLProcessDiesDuringTheCommitKeepsTheLines) {
  const std::vector<Booking> bookings = Bookings("D", 20);
  inst.Insert(bookings);
  // Two seconds of commit for 20 marks; the advisory lock shows that the
  // server is inside the commit.
  AtCommit("PERFORM pg_advisory_xact_lock(4711); PERFORM pg_sleep(0.1)");
  ProcessOptions kill;
  const std::string path = inst.export_file;
  kill.kill_when = [&] {
    return RunRecordOf(path).ends_with(" committing") &&
           inst.db->Query("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objid = 4711 "
                          "AND granted").size() == 1;
  };

  const ProcessResult killed = inst.Run(kArgs, kill);

  ASSERT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_TRUE(RunRecordOf(inst.export_file).ends_with(" committing"));
  // The server finishes the commit on its own, or not: the lines stay either way.
  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER at_commit ON zkr321bew"));
  const ProcessResult next = inst.Run(kArgs);
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_NE(inst.Protocol().find("Commit eines abgebrochenen Laufs ungewiss, seine Zeilen "
                                 "bleiben in der Zieldatei (" +
                                 std::to_string(LinesOf(bookings).size()) + " Bytes)\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = LinesById(inst.ExportFile());
  EXPECT_EQ(lines.size(), bookings.size());
  for (const auto& [id, n] : lines) EXPECT_TRUE(n == 1 || n == 2) << id << " " << n;
}

// The connection breaks inside the commit: the run cannot know whether it
// was committed, keeps its lines and says so.
TEST_F(PgExactlyOnce, PostgreSQLConnectionLostDuringTheCommitKeepsTheLines) {
  const std::vector<Booking> bookings = Bookings("F", 20);
  inst.Insert(bookings);
  AtCommit("PERFORM pg_advisory_xact_lock(4712); PERFORM pg_sleep(0.1)");
  std::thread cut([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           inst.db->Query("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = "
                          "'advisory' AND objid = 4712 AND granted").empty()) {
    }
  });

  const ProcessResult r = inst.Run(kArgs);
  cut.join();

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(inst.ExportFile(), LinesOf(bookings));
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
  EXPECT_NE(inst.Protocol().find("\nCommit ungewiss, die Zeilen dieses Laufs bleiben in der "
                                 "Zieldatei\n"),
            std::string::npos)
      << inst.Protocol();
  ASSERT_TRUE(inst.db->Exec("DROP TRIGGER at_commit ON zkr321bew"));
  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = LinesById(inst.ExportFile());
  EXPECT_EQ(lines.size(), bookings.size());
  for (const auto& [id, n] : lines) EXPECT_TRUE(n == 1 || n == 2) << id << " " << n;
}

}  // namespace
