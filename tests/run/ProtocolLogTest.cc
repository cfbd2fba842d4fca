/*
 * Checks WriteProtocol, which appends each text with one line feed to the log and, once the log
 * grows past kProtocolLimit, moves the whole log to the backup path. The fixture registers both
 * paths and the platform environment before each test. The tests then cover creating the log,
 * rotation at the limit, a failing rename, a missing directory and a path too long for its buffer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/ProtocolLog.h"
#include "kit/Files.h"

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Reads the last n bytes by offset from the end. When the file is shorter than n, the offset goes
// negative, pread fails and the result is empty.
std::string Tail(const std::string& path, size_t n) {
  std::string tail(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = ::pread(fd, tail.data(), n, FileSize(path) - static_cast<off_t>(n));
  ::close(fd);
  tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return tail;
}

// A log of the given size without writing megabytes of text.
void MakeLog(const std::string& path, int64_t size) {
  WriteFile(path, "");
  // truncate pads the empty file with zero bytes up to size.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

class ProtocolLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProtocolPaths(log_.c_str(), backup_.c_str());
    SetProtocolEnv(&platform::DefaultEnv());
  }

  TempDir dir_;
  std::string log_ = dir_.File("Kortivane#Log.txt");
  std::string backup_ = dir_.File("Kortivane#Log_bak.txt");
};

TEST_F(ProtocolLogTest, EachEntryIsItsTextAndOneLineFeed) {
  EXPECT_STREQ(ProtocolLogPath(), log_.c_str());
  WriteProtocol(log_.c_str(), "Start");
  EXPECT_EQ(ReadFile(log_), "Start\n");  // a missing log is created
  // Percent signs are written literally, not taken as format directives.
  WriteProtocol(log_.c_str(), "100% %s %d %n");
  WriteProtocol(log_.c_str(), "");
  // Embedded line feeds stay and one more is added, just as the empty text above became a blank
  // line.
  WriteProtocol(log_.c_str(), "zwei\nZeilen\n");
  WriteProtocol(log_.c_str(),
                "\xDC"
                "bergabe");
  EXPECT_EQ(ReadFile(log_),
            "Start\n100% %s %d %n\n\nzwei\nZeilen\n\n\xDC"
            "bergabe\n");
  EXPECT_FALSE(FileExists(backup_));
}

TEST_F(ProtocolLogTest, RotatesOnlyPastTheLimit) {
  struct Case {
    const char* name;
    int64_t before;
    bool rotates;
  };
  // "abcde" adds 6 bytes. At limit - 6 the log ends exactly at the limit and stays. At limit - 5
  // it reaches limit + 1 and is rotated after the write, replacing the older backup.
  const Case cases[] = {
      {"exactly at the limit stays", kProtocolLimit - 6, false},
      {"one byte over rotates", kProtocolLimit - 5, true},
      {"already over rotates", kProtocolLimit + 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLog(log_, c.before);
    WriteFile(backup_, "older backup\n");
    WriteProtocol(log_.c_str(), "abcde");
    if (c.rotates) {
      EXPECT_FALSE(FileExists(log_));
      EXPECT_EQ(FileSize(backup_), c.before + 6);  // the whole former log
      EXPECT_EQ(Tail(backup_, 6), "abcde\n");
      // After a rotation the next entry starts a new log.
      WriteProtocol(log_.c_str(), "next");
      EXPECT_EQ(ReadFile(log_), "next\n");
    } else {
      EXPECT_EQ(FileSize(log_), kProtocolLimit);
      EXPECT_EQ(ReadFile(backup_), "older backup\n");
    }
    std::remove(log_.c_str());
  }
}

TEST_F(ProtocolLogTest, FailedRenameKeepsTheLogGrowing) {
  // The backup's directory does not exist, so the rename fails and both entries stay in the log:
  // limit + 2 + 2 bytes.
  SetProtocolPaths(log_.c_str(), dir_.File("gone/bak.txt").c_str());
  MakeLog(log_, kProtocolLimit);
  WriteProtocol(log_.c_str(), "a");
  WriteProtocol(log_.c_str(), "b");
  EXPECT_EQ(FileSize(log_), kProtocolLimit + 4);
  EXPECT_EQ(Tail(log_, 4), "a\nb\n");
}

TEST_F(ProtocolLogTest, MissingDirectoryLosesEntriesSilently) {
  std::string missing = dir_.File("log/Kortivane#Log.txt");
  WriteProtocol(missing.c_str(), "Start");
  WriteProtocol(missing.c_str(), "Ende");
  // WriteProtocol creates no directory, and the entries are dropped without any error.
  EXPECT_FALSE(FileExists(dir_.File("log")));
}

TEST_F(ProtocolLogTest, PathTooLongForItsBufferIsNotCut) {
  std::string too_long = dir_.path() + "/" + std::string(5000, 'x');
  SetProtocolPaths(too_long.c_str(), backup_.c_str());
  // A path longer than the buffer is rejected whole and reported as empty rather than cut short.
  EXPECT_STREQ(ProtocolLogPath(), "");
  // Writing to the empty path leaves the real log without content.
  WriteProtocol(ProtocolLogPath(), "lost");
  EXPECT_EQ(ReadFile(log_), "");
}

}  // namespace
