// morvask-take, the readers' tool: its exit codes, the repair it makes before
// it takes the file, and a reader that takes the file while runs come and
// some of them are killed: every booking ends up in exactly one taken file
// or in the current export file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>

#include "Trial.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};
const std::string kTake = MORVASK_BIN_DIR "/morvask-take";

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// True once the run that holds the file has written n bytes past the size
// its run record names ("morvask-run 3 <inode> <birth> <size> writing").
bool WroteBeyondRecord(const std::string& path, int64_t n) {
  const std::string record = RunRecordOf(path);
  if (!record.ends_with(" writing")) return false;
  const size_t end = record.rfind(' ');
  const size_t begin = record.rfind(' ', end - 1);
  return FileSize(path) >= std::stoll(record.substr(begin + 1, end - begin - 1)) + n;
}

ProcessResult Take(Installation& inst, const std::string& to) {
  return RunProcess(kTake, {inst.export_dir, to}, {});
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  return names;
}

struct TakeCase {
  const char* name;
  std::string export_bytes;  // "<none>": no export file
  bool taken_exists;
  int exit_code;
};

TEST(Take, ExitCodesAndWhatStays) {
  const std::string lines = LineOf("T1") + LineOf("T2");
  const TakeCase cases[] = {
      {"lines to take", lines, false, 0},
      {"no export file", "<none>", false, 1},
      {"an empty export file", "", false, 1},
      {"the file to take to exists", lines, true, 3},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(MakeSqliteTestDatabase);
    const std::string to = inst.root + "/taken.dat";
    if (c.export_bytes != "<none>") WriteFile(inst.export_file, c.export_bytes);
    if (c.taken_exists) WriteFile(to, "earlier take\n");

    const ProcessResult r = Take(inst, to);

    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (c.exit_code == 0) {
      EXPECT_EQ(ReadFile(to), c.export_bytes);
      EXPECT_TRUE(FolderEntries(inst.export_dir).empty()) << "the target folder is not empty";
    } else {
      EXPECT_EQ(FileExists(inst.export_file), c.export_bytes != "<none>");
      if (c.export_bytes != "<none>") {
        EXPECT_EQ(inst.ExportFile(), c.export_bytes);
      }
      EXPECT_EQ(ReadFile(to), c.taken_exists ? "earlier take\n" : "");
    }
  }
}

TEST(Take, UsageAndAnotherFileSystem) {
  Installation inst(MakeSqliteTestDatabase);
  EXPECT_EQ(RunProcess(kTake, {inst.export_dir}, {}).exit_code, 98);
  EXPECT_FALSE(FileExists(inst.export_file));

  // A move across file systems would not be atomic: refused, nothing moved.
  struct stat here {
  }, shm{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(inst.root.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  WriteFile(inst.export_file, LineOf("T1"));
  const std::string to = "/dev/shm/morvask-take-" + std::to_string(::getpid());
  EXPECT_EQ(Take(inst, to).exit_code, 3);
  EXPECT_FALSE(FileExists(to));
  EXPECT_EQ(inst.ExportFile(), LineOf("T1"));
}

// A target folder that is not there, or none given, is an error: a reader
// with a typo must not wait for ever on "nothing to take". A BEWDATA.dat
// that is a symbolic link is refused: the move would take the link and leave
// the file that runs write.
TEST(Take, MissingFolderAndALinkAreRefused) {
  Installation inst(MakeSqliteTestDatabase);
  const std::string to = inst.root + "/taken.dat";
  for (const std::string& folder : {inst.root + "/no-such-folder", std::string()}) {
    SCOPED_TRACE("'" + folder + "'");
    const ProcessResult r = RunProcess(kTake, {folder, to}, {});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "Zielpfad nicht gefunden: " + folder + "\n");
  }

  const std::string real = inst.root + "/elsewhere.dat";
  WriteFile(real, LineOf("T1"));
  std::filesystem::create_symlink(real, inst.export_file);
  const ProcessResult linked = Take(inst, to);
  EXPECT_EQ(linked.exit_code, 3);
  EXPECT_EQ(linked.out,
            "Zieldatei ist eine Verknuepfung, nicht genommen: " + inst.export_file + "\n");
  EXPECT_TRUE(std::filesystem::is_symlink(inst.export_file));
  EXPECT_EQ(ReadFile(real), LineOf("T1"));
  EXPECT_FALSE(FileExists(to));
}

// A file the take cannot open or move is named with the system's reason, and
// stays where it is.
TEST(Take, SaysWhyItCannotOpenOrMove) {
  struct Case {
    const char* name;
    std::function<void(Installation&)> arrange;
    std::string to;        // below the installation's root
    std::string expected;  // what with which path, before the reason
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"export file is a folder",
       [](Installation& inst) { std::filesystem::create_directory(inst.export_file); },
       "/taken.dat", "Zieldatei kann nicht geoeffnet werden: <export>", std::strerror(EISDIR)},
      {"export file the reader may not write",
       [](Installation& inst) {
         WriteFile(inst.export_file, LineOf("T1"));
         ::chmod(inst.export_file.c_str(), 0440);
       },
       "/taken.dat", "Zieldatei kann nicht geoeffnet werden: <export>", std::strerror(EACCES)},
      {"file to take to in a missing folder",
       [](Installation& inst) { WriteFile(inst.export_file, LineOf("T1")); },
       "/no-such-folder/taken.dat", "Zieldatei kann nicht verschoben werden: <to>",
       std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() == 0 && std::string(c.name).find("may not") != std::string::npos) {
      std::printf("skipped as root, who may write every file: %s\n", c.name);
      continue;
    }
    Installation inst(MakeSqliteTestDatabase);
    c.arrange(inst);
    const std::string to = inst.root + c.to;
    std::string expected = c.expected;
    expected.replace(expected.find('<'), expected.find('>') - expected.find('<') + 1,
                     expected.find("<export>") != std::string::npos ? inst.export_file : to);
    const ProcessResult r = Take(inst, to);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, expected + " (" + c.reason + ")\n");
    EXPECT_FALSE(FileExists(to));
    if (!std::filesystem::is_directory(inst.export_file)) {
      EXPECT_EQ(inst.ExportFile(), LineOf("T1"));
    }
  }
}

// The record on the export file as a run left it, or one the program cannot
// read; the table says what morvask-take makes of it.
TEST(Take, RecordsThatAreOpenOrUnreadable) {
  const std::string committed = LineOf("T1");
  const std::string dead = LineOf("T2");
  struct stat st {};
  struct Case {
    const char* name;
    std::function<std::string(ino_t)> record;  // of the file's inode
    int take_exit;
    std::string take_out;
    std::string taken;  // what the reader gets; "" when nothing is taken
  };
  const std::string size = std::to_string(committed.size());
  const Case cases[] = {
      // A run died during its commit: only the next run can ask the database.
      {"open outcome",
       [&](ino_t ino) {
         return "morvask-run 3 " + std::to_string(ino) + " 0 " + size + " committing";
       },
       4,
       "Commit eines abgebrochenen Laufs ungewiss, Zieldatei nicht genommen; der naechste Lauf "
       "klaert ihn (" +
           std::to_string(dead.size()) + " Bytes)\n",
       ""},
      // Garbage, or longer than any record: dropped, every byte stays.
      {"garbage", [](ino_t) { return std::string("not a record of ours"); }, 0,
       "Laufvermerk user.morvask.run nicht lesbar und entfernt, Zieldatei unveraendert\n",
       committed + dead},
      {"too long", [](ino_t) { return std::string(300, '7'); }, 0,
       "Laufvermerk user.morvask.run nicht lesbar und entfernt, Zieldatei unveraendert\n",
       committed + dead},
      // A form this program does not write (it named the device, which
      // changes when the file system is mounted again): dropped like garbage.
      {"another form",
       [&](ino_t ino) {
         return "morvask-run 1 999999 " + std::to_string(ino) + " " + size + " writing";
       },
       0, "Laufvermerk user.morvask.run nicht lesbar und entfernt, Zieldatei unveraendert\n",
       committed + dead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(MakeSqliteTestDatabase);
    const std::string to = inst.root + "/taken.dat";
    WriteFile(inst.export_file, committed + dead);
    ASSERT_EQ(::stat(inst.export_file.c_str(), &st), 0);
    const std::string record = c.record(st.st_ino);
    ASSERT_EQ(
        ::setxattr(inst.export_file.c_str(), "user.morvask.run", record.data(), record.size(), 0),
        0);

    const ProcessResult r = Take(inst, to);

    EXPECT_EQ(r.exit_code, c.take_exit);
    EXPECT_EQ(r.out, c.take_out);
    if (c.taken.empty()) {
      EXPECT_FALSE(FileExists(to));
      EXPECT_EQ(inst.ExportFile(), committed + dead);
      EXPECT_EQ(RunRecordOf(inst.export_file), record) << "the record stays for the next run";
    } else {
      EXPECT_EQ(ReadFile(to), c.taken);
      EXPECT_EQ(RunRecordOf(to), "");
    }
  }
}

// The next run is not stopped by a record it cannot read: it drops it, says
// so with the record's name, keeps every byte and hands over as usual.
TEST(Take, RunDropsARecordItCannotRead) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  inst.Insert(Batch("U", 3));
  WriteFile(inst.export_file, LineOf("T1"));
  const std::string garbage = "morvask-run 3 12";
  ASSERT_EQ(
      ::setxattr(inst.export_file.c_str(), "user.morvask.run", garbage.data(), garbage.size(), 0),
      0);

  const ProcessResult r = inst.Run(kArgs);

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(inst.Protocol().find("Laufvermerk user.morvask.run nicht lesbar und entfernt, "
                                 "Zieldatei unver\xE4ndert\n"),
            std::string::npos)
      << inst.Protocol();
  EXPECT_EQ(inst.ExportFile().substr(0, LineOf("T1").size()), LineOf("T1"));
  EXPECT_EQ(CountLines(inst.ExportFile()).size(), 1 + HandedOverIds(Batch("U", 3)).size());
  EXPECT_EQ(RunRecordOf(inst.export_file), "");
}

TEST(Take, GivesUpWhileARunHoldsTheFile) {
  Installation inst(MakeSqliteTestDatabase);
  WriteFile(inst.export_file, LineOf("T1"));
  const int fd = ::open(inst.export_file.c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a run holds it

  const ProcessResult r = Take(inst, inst.root + "/taken.dat");
  ::close(fd);

  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Uebergabe laeuft bereits\n");
  EXPECT_EQ(inst.ExportFile(), LineOf("T1"));
  EXPECT_FALSE(FileExists(inst.root + "/taken.dat"));
}

// A reader that takes the file after a run died must not get the dead run's
// lines: the next run writes those bookings again.
TEST(Take, TakesBackADeadRunsLinesFirst) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> earlier = Batch("A", 20);
  inst.Insert(earlier);
  ASSERT_EQ(inst.Run(kArgs).exit_code, 1);
  const std::string committed = inst.ExportFile();
  const std::vector<Booking> batch = Batch("B", 2000);
  inst.Insert(batch);
  ProcessOptions kill;
  const std::string path = inst.export_file;
  kill.kill_when = [&] { return WroteBeyondRecord(path, 2000); };
  ASSERT_EQ(inst.Run(kArgs, kill).signal, SIGKILL);
  const int64_t dead_bytes = FileSize(inst.export_file) - static_cast<int64_t>(committed.size());

  const ProcessResult taken = Take(inst, inst.root + "/taken.dat");

  EXPECT_EQ(taken.exit_code, 0);
  EXPECT_EQ(taken.out, "Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei entfernt (" +
                           std::to_string(dead_bytes) + " Bytes)\n");
  EXPECT_EQ(ReadFile(inst.root + "/taken.dat"), committed);
  EXPECT_EQ(RunRecordOf(inst.root + "/taken.dat"), "");
  ASSERT_EQ(inst.Run(kArgs).exit_code, 1);
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
  for (const auto& [idn, n] : lines) EXPECT_EQ(n, 1) << idn;
}

// Runs come one after the other; a reader takes the file while they run;
// every third run is killed while it writes. Afterwards each booking's line
// stands exactly once in all the taken files and the current file together.
TEST(Take, ReaderLoopWhileRunsComeAndSomeAreKilled) {
  constexpr int kRounds = 9;
  constexpr int kBatch = 2000;
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  std::vector<std::string> handed;
  std::vector<std::string> taken_files;
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<Booking> batch = Batch("R" + std::to_string(round) + "_", kBatch);
    inst.Insert(batch);
    for (const std::string& idn : HandedOverIds(batch)) handed.push_back(idn);
    ProcessOptions options;
    const std::string path = inst.export_file;
    if (round % 3 == 1) {
      // Killed well before its last line, so never in its commit.
      options.kill_when = [path] { return WroteBeyondRecord(path, 3000); };
    }
    auto run = std::async(std::launch::async, [&] { return inst.Run(kArgs, options); });
    // The reader, while the run goes on: waits for it or takes before it.
    const std::string to = inst.root + "/taken-" + std::to_string(taken_files.size());
    const int take_exit = Take(inst, to).exit_code;
    EXPECT_TRUE(take_exit == 0 || take_exit == 1) << "take ended with " << take_exit;
    if (take_exit == 0) taken_files.push_back(to);
    const ProcessResult r = run.get();
    if (r.signal == SIGKILL) ++killed;
    EXPECT_TRUE(r.signal == SIGKILL || r.exit_code == 1 || r.exit_code == 93)
        << "run ended with " << r.exit_code << ", signal " << r.signal;
  }
  // One more run for what is still pending, and the reader takes once more.
  ASSERT_EQ(inst.Run(kArgs).exit_code, 1);
  const std::string last = inst.root + "/taken-" + std::to_string(taken_files.size());
  if (Take(inst, last).exit_code == 0) taken_files.push_back(last);
  EXPECT_TRUE(inst.Pending().empty());

  std::string all = inst.ExportFile();
  for (const std::string& f : taken_files) all += ReadFile(f);
  const std::map<std::string, int> lines = CountLines(all);
  EXPECT_EQ(lines.size(), handed.size());
  int not_once = 0;
  for (const auto& [idn, n] : lines) not_once += n != 1;
  EXPECT_EQ(not_once, 0) << "bookings not exactly once";
  std::printf("%zu files taken, %d runs killed\n", taken_files.size(), killed);
  EXPECT_GE(taken_files.size(), 2u);
  EXPECT_GE(killed, 1);
}

}  // namespace
