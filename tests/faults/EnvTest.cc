// The Env contract, as the export layer relies on it, passed by the system's
// Env and by the test kit's FaultEnv without faults; then what the FaultEnv
// adds: its faults, counted per kind or over all operations, and the power
// cut that forgets what was never flushed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/FileDescriptor.h"
#include "base/Platform.h"
#include "kit/FaultEnv.h"
#include "kit/Files.h"

namespace {

using platform::AttributeStatus;
using platform::Env;
using platform::FileIdentity;
using platform::kAppend;
using platform::kCreate;
using platform::kExclusive;
using platform::kRead;
using platform::kWrite;

// Name of the one attribute that every test here sets, reads or removes, the kAttribute kind case
// included.
constexpr char kAttribute[] = "morvask.test";

std::string AttributeOf(Env& env, int fd) {
  std::string value(64, '\0');
  std::size_t size = 0;
  if (env.GetAttribute(fd, kAttribute, value.data(), value.size(), size) != AttributeStatus::kOk)
    return "<none>";
  value.resize(size);
  return value;
}

// Size by path as the given Env sees it, or -1 when IdentifyPath fails. Going through the Env,
// rather than std::filesystem, lets a FaultEnv's faults and counts apply.
int64_t SizeOf(Env& env, const std::string& path) {
  FileIdentity identity;
  return env.IdentifyPath(path.c_str(), identity) ? identity.size : -1;
}

// One parameter of the contract suite. name also becomes the test name's suffix through the
// generator at INSTANTIATE_TEST_SUITE_P.
struct EnvMaker {
  const char* name;
  std::unique_ptr<FaultEnv> (*make)();  // nullptr: the system's Env
};

class EnvContract : public ::testing::TestWithParam<EnvMaker> {
 protected:
  // SetUp runs before each test, so each test gets a new FaultEnv whose counters and faults start
  // empty.
  void SetUp() override {
    if (GetParam().make != nullptr) fault_env_ = GetParam().make();
  }
  // The FaultEnv when a maker was given, else the process-wide system Env.
  Env& env() { return fault_env_ ? *fault_env_ : platform::DefaultEnv(); }

  TempDir dir_;
  std::unique_ptr<FaultEnv> fault_env_;
};

TEST_P(EnvContract, WritesAppendsAndReadsBack) {
  const std::string path = dir_.File("f.dat");
  // Trace: "abc" is written, then "defg\n" is appended, giving 8 bytes. SeekEnd returns 8, offset
  // 3 holds 'd', and a 1-byte read at offset 8 fails.
  FileDescriptor fd(env(), env().Open(path.c_str(), kRead | kWrite | kAppend | kCreate));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(env().Write(fd.get(), "abc", 3), 3);
  EXPECT_TRUE(env().AppendWhole(fd.get(), "defg\n", 5));
  EXPECT_EQ(env().SeekEnd(fd.get()), 8);
  char byte = 0;
  ASSERT_TRUE(env().ReadAt(fd.get(), &byte, 1, 3));
  EXPECT_EQ(byte, 'd');
  EXPECT_FALSE(env().ReadAt(fd.get(), &byte, 1, 8)) << "past the end";
  FileIdentity identity;
  ASSERT_TRUE(env().Identify(fd.get(), identity));
  EXPECT_EQ(identity.size, 8);
  EXPECT_TRUE(identity.regular);
  EXPECT_TRUE(env().Truncate(fd.get(), 2));
  EXPECT_TRUE(env().Flush(fd.get()));
  EXPECT_TRUE(fd.Close());
  EXPECT_EQ(ReadFile(path), "ab");
  // AppendTextLine adds the line feed itself and returns the file's new size: "ab" plus "line\n"
  // gives 7, not the 5 bytes it wrote.
  EXPECT_EQ(env().AppendTextLine(path.c_str(), "line"), 7);
  EXPECT_EQ(ReadFile(path), "abline\n");
  EXPECT_TRUE(env().FlushFolderOf(path));
}

TEST_P(EnvContract, ReportsMissingAndExistingFilesByErrno) {
  const std::string path = dir_.File("f.dat");
  EXPECT_LT(env().Open(path.c_str(), kRead), 0);
  // errno is checked right after each failing call, before any later call can overwrite it.
  EXPECT_EQ(errno, ENOENT);
  FileIdentity identity;
  EXPECT_FALSE(env().IdentifyPath(path.c_str(), identity));
  EXPECT_EQ(errno, ENOENT);
  FileDescriptor created(env(), env().Open(path.c_str(), kWrite | kCreate | kExclusive));
  ASSERT_TRUE(created.valid());
  // The first exclusive create is still open here, so a second one with the same flags must fail
  // with EEXIST.
  EXPECT_LT(env().Open(path.c_str(), kWrite | kCreate | kExclusive), 0);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(env().IdentifyPath(dir_.path().c_str(), identity));
  EXPECT_TRUE(identity.folder);
}

TEST_P(EnvContract, KeepsANamedValueWithTheFile) {
  const std::string path = dir_.File("f.dat");
  FileDescriptor fd(env(), env().Open(path.c_str(), kRead | kWrite | kCreate));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(AttributeOf(env(), fd.get()), "<none>");
  std::size_t size = 0;
  char value[8];
  EXPECT_EQ(env().GetAttribute(fd.get(), kAttribute, value, sizeof value, size),
            AttributeStatus::kNone);
  ASSERT_EQ(env().SetAttribute(fd.get(), kAttribute, "one", 3), AttributeStatus::kOk);
  ASSERT_EQ(env().SetAttribute(fd.get(), kAttribute, "second", 6), AttributeStatus::kOk);
  EXPECT_EQ(AttributeOf(env(), fd.get()), "second");
  EXPECT_EQ(env().RemoveAttribute(fd.get(), kAttribute), AttributeStatus::kOk);
  EXPECT_EQ(env().RemoveAttribute(fd.get(), kAttribute), AttributeStatus::kOk) << "none left";
  EXPECT_EQ(AttributeOf(env(), fd.get()), "<none>");
}

// Both descriptors belong to this one process, so the test requires the lock to conflict between
// two descriptors, not only between processes.
TEST_P(EnvContract, LockIsExclusiveUntilItsDescriptorCloses) {
  const std::string path = dir_.File("f.dat");
  FileDescriptor first(env(), env().Open(path.c_str(), kRead | kWrite | kCreate));
  FileDescriptor second(env(), env().Open(path.c_str(), kRead | kWrite));
  ASSERT_TRUE(first.valid() && second.valid());
  EXPECT_EQ(env().TryLock(first.get()), platform::LockResult::kLocked);
  EXPECT_EQ(env().TryLock(second.get()), platform::LockResult::kHeld);
  // Another descriptor may still write the locked file.
  EXPECT_TRUE(env().AppendWhole(second.get(), "x", 1));
  // Closing the first descriptor must drop its lock, so the second descriptor can then take it.
  first.reset(-1);
  EXPECT_EQ(env().TryLock(second.get()), platform::LockResult::kLocked);
}

TEST_P(EnvContract, MovesReplacesAndRemovesByName) {
  const std::string a = dir_.File("a");
  const std::string b = dir_.File("b");
  WriteFile(a, "A");
  WriteFile(b, "B");
  // MoveNoReplace refuses an existing target with kExists and leaves it as it was. Replace
  // overwrites the target and takes the source's name away. Remove of a name already gone returns
  // false.
  EXPECT_EQ(env().MoveNoReplace(a.c_str(), b.c_str()), platform::MoveResult::kExists);
  EXPECT_EQ(ReadFile(b), "B");
  EXPECT_TRUE(env().Replace(a.c_str(), b.c_str()));
  EXPECT_EQ(ReadFile(b), "A");
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(env().MoveNoReplace(b.c_str(), a.c_str()), platform::MoveResult::kOk);
  EXPECT_TRUE(env().Remove(a.c_str()));
  EXPECT_FALSE(env().Remove(a.c_str()));
  EXPECT_FALSE(FileExists(a) || FileExists(b));
}

TEST_P(EnvContract, TemporaryFileIsNewAndItsOwnersAlone) {
  // CreateTemporary rewrites the XXXXXX of the string it is given in place. The second call gets
  // its own copy of the template, so the two results can be compared.
  std::string first = dir_.File("t.XXXXXX");
  std::string second = first;
  FileDescriptor one(env(), env().CreateTemporary(first));
  FileDescriptor two(env(), env().CreateTemporary(second));
  ASSERT_TRUE(one.valid() && two.valid());
  EXPECT_NE(first, second);
  EXPECT_FALSE(first.ends_with("XXXXXX"));
  unsigned mode = 0;
  ASSERT_TRUE(env().PermissionBits(first.c_str(), mode));
  EXPECT_EQ(mode, 0600u);
  WriteFile(dir_.File("model"), "");
  ASSERT_TRUE(env().PermissionBits(dir_.File("model").c_str(), mode));
  // CopyAccess takes a path's permission bits onto an open descriptor; the temporary file, created
  // as 0600, must end with the model file's bits.
  EXPECT_TRUE(env().CopyAccess(dir_.File("model").c_str(), one.get()));
  unsigned copied = 0;
  ASSERT_TRUE(env().PermissionBits(first.c_str(), copied));
  EXPECT_EQ(copied, mode);
}

// Every contract test runs once against each entry; a null maker selects the system's Env.
const EnvMaker kEnvs[] = {
    {"System", nullptr},
    {"FaultEnvWithoutFaults", [] { return std::make_unique<FaultEnv>(); }},
};

INSTANTIATE_TEST_SUITE_P(Env, EnvContract, ::testing::ValuesIn(kEnvs),
                         [](const auto& info) { return std::string(info.param.name); });

// One operation of each kind on a file of its own; true when it succeeded.
struct KindCase {
  FaultEnv::Op op;
  // Runs one operation of op's kind with the Env, the case's folder and a descriptor opened
  // beforehand.
  std::function<bool(Env&, const TempDir&, int fd)> run;
};

// The kOpen and kLock lambdas open their file afresh on each call. The kMove lambda rewrites m1
// first, because Replace takes its name away.
const KindCase kKinds[] = {
    {FaultEnv::Op::kOpen,
     [](Env& env, const TempDir& dir, int) {
       FileDescriptor fd(env, env.Open(dir.File("o").c_str(), kWrite | kCreate));
       return fd.valid();
     }},
    {FaultEnv::Op::kWrite,
     [](Env& env, const TempDir&, int fd) { return env.Write(fd, "w", 1) == 1; }},
    {FaultEnv::Op::kFlush, [](Env& env, const TempDir&, int fd) { return env.Flush(fd); }},
    {FaultEnv::Op::kMove,
     [](Env& env, const TempDir& dir, int) {
       WriteFile(dir.File("m1"), "m");
       return env.Replace(dir.File("m1").c_str(), dir.File("m2").c_str());
     }},
    {FaultEnv::Op::kTruncate, [](Env& env, const TempDir&, int fd) { return env.Truncate(fd, 0); }},
    {FaultEnv::Op::kAttribute,
     [](Env& env, const TempDir&, int fd) {
       return env.SetAttribute(fd, kAttribute, "a", 1) == AttributeStatus::kOk;
     }},
    {FaultEnv::Op::kLock,
     [](Env& env, const TempDir& dir, int) {
       FileDescriptor fd(env, env.Open(dir.File("l").c_str(), kWrite | kCreate));
       return env.TryLock(fd.get()) == platform::LockResult::kLocked;
     }},
};

// Each kind is counted on its own: the nth of that kind fails once with the
// chosen errno, operations of other kinds and the next one of its kind pass.
TEST(FaultEnv, FailsTheNthOperationOfOneKindOnce) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(FaultEnv::Name(c.op));
    TempDir dir;
    FaultEnv env;
    FileDescriptor fd(env, env.Open(dir.File("f").c_str(), kRead | kWrite | kCreate));
    ASSERT_TRUE(fd.valid());
    // The setup's open comes before this call, yet the kOpen case expects its first run to pass.
    // The count of the nth operation therefore starts here.
    env.FailNth(c.op, 2, ENOSPC);
    EXPECT_TRUE(c.run(env, dir, fd.get()));
    EXPECT_FALSE(env.FaultMet());
    // Cleared so that the check below sees the errno set by the fault, not one left over from
    // earlier.
    errno = 0;
    EXPECT_FALSE(c.run(env, dir, fd.get()));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(env.FaultMet());
    EXPECT_TRUE(c.run(env, dir, fd.get()));
    // A fault of one kind is not a crash: later operations still reach the system.
    EXPECT_FALSE(env.Crashed());
  }
}

TEST(FaultEnv, FailFromKeepsFailingThatKindOnly) {
  TempDir dir;
  FaultEnv env;
  FileDescriptor fd(env, env.Open(dir.File("f").c_str(), kRead | kWrite | kAppend | kCreate));
  // Trace: the first write passes. Every write from the second on fails, whether it comes from
  // AppendWhole or from Write, because both count as kWrite. The Flush, a different kind, passes.
  // Count includes the two failed writes, giving 3.
  env.FailFrom(FaultEnv::Op::kWrite, 2, ENOSPC);
  EXPECT_TRUE(env.AppendWhole(fd.get(), "1", 1));
  EXPECT_FALSE(env.AppendWhole(fd.get(), "2", 1));
  EXPECT_FALSE(env.Write(fd.get(), "3", 1) == 1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(env.Flush(fd.get()));
  EXPECT_EQ(env.Count(FaultEnv::Op::kWrite), 3);
  // The second and third writes failed and left no bytes, so only "1" reaches the file.
  EXPECT_EQ(ReadFile(dir.File("f")), "1") << "a failed append leaves nothing";
}

// The crash counts every operation, reads included, and from there on every
// operation fails, as for a process that died.
TEST(FaultEnv, CrashFailsEveryOperationFromThereOn) {
  TempDir dir;
  FaultEnv env;
  FileDescriptor fd(env, env.Open(dir.File("f").c_str(), kRead | kWrite | kCreate));
  // The crash is counted over all kinds from here on. The setup's open before this call does not
  // count, so the first Identify still passes.
  env.CrashAt(2);
  FileIdentity identity;
  EXPECT_TRUE(env.Identify(fd.get(), identity));  // 1
  EXPECT_FALSE(env.Crashed());
  EXPECT_FALSE(env.Identify(fd.get(), identity));  // 2: the crash
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(env.Crashed());
  EXPECT_EQ(env.Write(fd.get(), "x", 1), -1);
  EXPECT_FALSE(env.Flush(fd.get()));
  // After the crash even the lock attempt fails, reported as kNoLocks rather than kHeld.
  EXPECT_EQ(env.TryLock(fd.get()), platform::LockResult::kNoLocks);
  EXPECT_LT(env.Open(dir.File("g").c_str(), kWrite | kCreate), 0);
  // The failed open after the crash creates no file, even with kCreate.
  EXPECT_FALSE(FileExists(dir.File("g")));
  EXPECT_EQ(ReadFile(dir.File("f")), "");
}

TEST(FaultEnv, RunsAnEventBeforeTheNthOperationOfAKind) {
  TempDir dir;
  FaultEnv env;
  FileDescriptor fd(env, env.Open(dir.File("f").c_str(), kWrite | kAppend | kCreate));
  std::string seen;
  // The event runs just before the second write, so it sees the file as the first write left it:
  // "1". It does not run again for the third write.
  env.Before(FaultEnv::Op::kWrite, 2, [&] { seen = ReadFile(dir.File("f")); });
  EXPECT_TRUE(env.AppendWhole(fd.get(), "1", 1));
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(env.AppendWhole(fd.get(), "2", 1));
  EXPECT_EQ(seen, "1");
  EXPECT_TRUE(env.AppendWhole(fd.get(), "3", 1));
  EXPECT_EQ(seen, "1") << "once only";
}

// After a power cut each file is as its last flush left it: bytes written
// since are gone, attribute changes since are undone, a cut stays, and a new
// file whose folder was never flushed is gone.
TEST(FaultEnv, PowerCutForgetsWhatWasNotFlushed) {
  TempDir dir;
  const std::string old_file = dir.File("old");
  WriteFile(old_file, "before\n");
  FaultEnv env;
  {
    FileDescriptor fd(env, env.Open(old_file.c_str(), kRead | kWrite | kAppend));
    // Set before the flush, so it survives the cut. "later", set after the flush, is undone back
    // to this value.
    ASSERT_EQ(env.SetAttribute(fd.get(), kAttribute, "flushed", 7), AttributeStatus::kOk);
    ASSERT_TRUE(env.AppendWhole(fd.get(), "one\n", 4));
    ASSERT_TRUE(env.Flush(fd.get()));
    ASSERT_TRUE(env.AppendWhole(fd.get(), "two\n", 4));
    ASSERT_EQ(env.SetAttribute(fd.get(), kAttribute, "later", 5), AttributeStatus::kOk);
  }
  const std::string cut_file = dir.File("cut");
  // Written outside the Env, so these bytes already count as on disk before the FaultEnv sees the
  // file.
  WriteFile(cut_file, "0123456789");
  {
    FileDescriptor fd(env, env.Open(cut_file.c_str(), kRead | kWrite));
    // The truncation to 4 bytes stays after the cut although never flushed. The attribute set
    // next, also never flushed, is gone.
    ASSERT_TRUE(env.Truncate(fd.get(), 4));
    ASSERT_EQ(env.SetAttribute(fd.get(), kAttribute, "never", 5), AttributeStatus::kOk);
  }
  const std::string unnamed = dir.File("sub/new");
  const std::string named = dir.File("named");
  std::filesystem::create_directory(dir.File("sub"));
  // Both files are flushed. Only named's folder is flushed below, so after the cut unnamed, whose
  // folder sub never was, no longer exists.
  for (const std::string& path : {unnamed, named}) {
    FileDescriptor fd(env, env.Open(path.c_str(), kWrite | kCreate));
    ASSERT_TRUE(env.AppendWhole(fd.get(), "n\n", 2));
    ASSERT_TRUE(env.Flush(fd.get()));
  }
  ASSERT_TRUE(env.FlushFolderOf(named));
  // Armed before the cut. The append after the cut still succeeds and FaultMet stays false, so
  // PowerCut also drops faults that are still pending.
  env.FailNth(FaultEnv::Op::kWrite, 1, EIO);

  env.PowerCut();

  // ReadFile reads past the Env, so the cut must have changed the files on disk, not just the
  // FaultEnv's own view.
  EXPECT_EQ(ReadFile(old_file), "before\none\n");
  FileDescriptor old_fd(env, env.Open(old_file.c_str(), kRead));
  EXPECT_EQ(AttributeOf(env, old_fd.get()), "flushed");
  EXPECT_EQ(ReadFile(cut_file), "0123");
  FileDescriptor cut_fd(env, env.Open(cut_file.c_str(), kRead));
  EXPECT_EQ(AttributeOf(env, cut_fd.get()), "<none>");
  EXPECT_FALSE(FileExists(unnamed));
  EXPECT_EQ(ReadFile(named), "n\n");
  // Healthy again, as after a restart.
  EXPECT_EQ(env.AppendTextLine(named.c_str(), "x"), 4);
  EXPECT_EQ(SizeOf(env, named), 4);
  EXPECT_FALSE(env.FaultMet());
}

}  // namespace
