// A run's settings file and protocol go through the Envs it is given, as its
// export file does: what an Env sees of them, and a fault on the settings
// file's open, which the run must answer as for a missing settings file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "InProcessRun.h"
#include "base/EnvWrapper.h"
#include "kit/ExpectedLines.h"
#include "kit/FaultEnv.h"
#include "kit/Files.h"
#include "kit/TestDatabase.h"
#include "settings/IniFile.h"

namespace {

// Passes everything on to the system's Env and notes the opens and the
// protocol appends on the way; an open of the settings file opens another
// file in its place.
class RecordingEnv final : public platform::EnvWrapper {
 public:
  struct Opened {
    std::string path;
    int flags = 0;
  };
  struct Appended {
    std::string path;
    std::string text;
  };

  explicit RecordingEnv(std::string settings_in_place)
      : EnvWrapper(platform::DefaultEnv()), settings_in_place_(std::move(settings_in_place)) {}

  int Open(const char* path, int flags) override {
    opened.push_back({path, flags});
    if (std::string(path) == kSettings) path = settings_in_place_.c_str();
    return EnvWrapper::Open(path, flags);
  }
  int64_t AppendTextLine(const char* path, const char* text) override {
    appended.push_back({path, text});
    return EnvWrapper::AppendTextLine(path, text);
  }

  static constexpr char kSettings[] = "Velunaris.ini";
  std::vector<Opened> opened;
  std::vector<Appended> appended;

 private:
  std::string settings_in_place_;
};

// The settings file in the run folder names no database; the Env gives the
// run the sound one in its place, so only a run that reads its settings
// through the Env connects and hands its bookings over.
TEST(EnvRouting, RunReadsSettingsAndWritesProtocolThroughItsEnvs) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::string sound = inst.root + "/sound.ini";
  WriteFile(sound, ReadFile(inst.settings_path));
  inst.WriteSettings("morvask", "geheim", "");
  ASSERT_NE(ReadFile(inst.settings_path), ReadFile(sound));
  inst.Insert(Batch("B", 3));
  ASSERT_EQ(SetSettingsEnv(nullptr), nullptr);

  RecordingEnv env(sound);
  ASSERT_EQ(RunInProcess(inst, env, env), 1);
  EXPECT_TRUE(inst.Pending().empty());

  int settings_opens = 0;
  for (const RecordingEnv::Opened& open : env.opened) {
    if (open.path != RecordingEnv::kSettings) continue;
    ++settings_opens;
    EXPECT_EQ(open.flags & platform::kWrite, 0) << "the settings file opened for writing";
  }
  EXPECT_GT(settings_opens, 0) << "the settings file was read past the Env";

  // Every byte of the log came through the Env.
  std::string through_env;
  for (const RecordingEnv::Appended& entry : env.appended) {
    EXPECT_EQ(entry.path, inst.log_path);
    through_env += entry.text + "\n";
  }
  EXPECT_FALSE(env.appended.empty());
  EXPECT_EQ(ReadFile(inst.log_path), through_env);

  // The lookup has its Env from before the run again, not the run's, which
  // is gone once the run is over.
  EXPECT_EQ(SetSettingsEnv(nullptr), nullptr);
}

// A settings file that exists but cannot be opened (a fault on the first
// open of the run, the settings check's) ends the run exactly as a missing
// settings file does: the same exit code, console and protocol, nothing
// handed over and no export file made.
TEST(EnvRouting, SettingsFileThatDoesNotOpenEndsTheRunAsAMissingOne) {
  Installation missing(MakeSqliteTestDatabase);
  missing.WriteSettings();
  missing.Insert(Batch("B", 3));
  ::testing::internal::CaptureStdout();
  const int missing_exit =
      RunInProcess(missing, platform::DefaultEnv(), {"Nirgends.ini", "../export"});
  const std::string missing_console = ::testing::internal::GetCapturedStdout();

  Installation faulted(MakeSqliteTestDatabase);
  faulted.WriteSettings();
  faulted.Insert(Batch("B", 3));
  FaultEnv env;
  env.FailNth(FaultEnv::Op::kOpen, 1, EACCES);
  ::testing::internal::CaptureStdout();
  const int faulted_exit = RunInProcess(faulted, env);
  const std::string faulted_console = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(env.FaultMet());
  EXPECT_EQ(missing_exit, 97);
  EXPECT_EQ(faulted_exit, missing_exit);
  EXPECT_EQ(faulted_console, missing_console);
  EXPECT_EQ(faulted.Protocol(), missing.Protocol());
  EXPECT_EQ(faulted.Pending().size(), 3u);
  EXPECT_FALSE(FileExists(faulted.export_file));
}

}  // namespace
