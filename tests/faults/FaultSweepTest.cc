// Whole runs in this process whose settings file and export file meet a
// fault at every file operation in turn: the nth write, flush, rename,
// truncate, attribute write, lock or open fails (n = 1, 2, ... until the run
// makes no nth one), or the run dies at its nth operation of any kind. After each, the power fails,
// the next run starts with healthy files, and what the program promises
// must hold whichever operation the fault met:
//  - a run's exit code tells the truth: 1 hands over every booking, 0 and 90
//    mark none;
//  - every booking marked has its whole line in the file after the power cut;
//  - no byte that was in the file before the run is changed;
//  - after the next run (exit 1) nothing is pending and every booking's line
//    stands in the file exactly once, no torn line; at most twice only where
//    the next run found the record of a run that died in its commit, or the
//    file kept no record (the two cases the program states).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InProcessRun.h"
#include "Trial.h"
#include "kit/ExpectedProtocol.h"
#include "kit/FaultEnv.h"

namespace {

using Op = FaultEnv::Op;

constexpr int kBookings = 12;  // 11 handed over, 1 kept back by the code filter

const std::string kNoFile = "<none>";

struct Start {
  const char* name;
  std::string before;  // the export file before the run; kNoFile: none
};

const Start kStarts[] = {
    {"new file", kNoFile},
    {"after committed lines", LineOf("E1") + LineOf("E2")},
    {"after a foreign tail", LineOf("E1") + "OK"},
};

// A failed operation of one kind, with its errno: EACCES makes the run open
// an export file it may not read; ENOSPC on an attribute is a failure a later
// try may overcome (the line waits, exit 91), EPERM one the file gives every
// time (append-only: the run goes on without a record).
struct NthFault {
  Op op;
  int error;
  const char* name;
};

const NthFault kNthFaults[] = {
    {Op::kOpen, EACCES, "open"},
    {Op::kWrite, ENOSPC, "write"},
    {Op::kFlush, EIO, "flush"},
    {Op::kMove, EIO, "move"},
    {Op::kTruncate, EIO, "truncate"},
    {Op::kAttribute, ENOSPC, "attribute"},
    {Op::kAttribute, EPERM, "attribute_refused"},
    {Op::kLock, ENOLCK, "lock"},
    {Op::kClose, EIO, "close"},
};

void PrintTo(const NthFault& fault, std::ostream* os) { *os << fault.name; }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Bytes(int64_t n) { return "(" + std::to_string(n) + " Bytes)"; }

// One installation with its bookings pending and its export file laid out.
struct Scene {
  explicit Scene(const Start& start) : inst(MakeSqliteTestDatabase), start(start) {
    inst.WriteSettings();
    batch = Batch("B", kBookings);
    inst.Insert(batch);
    if (start.before != kNoFile) WriteFile(inst.export_file, start.before);
  }

  // The protocol written since the last call.
  std::string NewProtocol() {
    const std::string all = inst.Protocol();
    const std::string fresh = all.substr(std::min(seen, all.size()));
    seen = all.size();
    return fresh;
  }

  Installation inst;
  const Start& start;
  std::vector<Booking> batch;
  size_t seen = 0;
};

// The checks after a faulted run: its own outcome, then the power cut, then
// the next run with healthy files.
void CheckAftermath(Scene& scene, FaultEnv& env, int exit_code) {
  Installation& inst = scene.inst;
  const std::string& before = scene.start.before;
  const bool had_file = before != kNoFile;
  const std::vector<std::string> handed = HandedOverIds(scene.batch);
  const std::string faulted_protocol = scene.NewProtocol();
  SCOPED_TRACE("exit " + std::to_string(exit_code) + ", protocol:\n" + faulted_protocol);

  std::vector<std::string> marked;
  for (const std::string& idn : Transferred(inst)) {
    if (std::binary_search(handed.begin(), handed.end(), idn)) marked.push_back(idn);
  }
  if (exit_code == 1) {
    EXPECT_TRUE(inst.Pending().empty()) << "success reported, bookings left";
  }
  if (exit_code == 0 || exit_code == 90) {
    EXPECT_TRUE(marked.empty()) << "marked without a commit";
  }
  if (exit_code == 0 &&
      Contains(faulted_protocol, "Zeilen dieses Laufs aus der Zieldatei entfernt")) {
    EXPECT_EQ(inst.ExportFile(), had_file ? before : "") << "taken back, yet lines remain";
  }
  if (Contains(faulted_protocol, "Zieldatei konnte nicht gesichert werden") && !env.Crashed()) {
    // Only the flush failed: every line was written, and all of them (with
    // the line feed after a foreign tail) are taken back at once.
    int64_t added = had_file && !before.ends_with("\n") ? 1 : 0;
    for (const std::string& idn : handed) added += static_cast<int64_t>(LineOf(idn).size());
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(Contains(faulted_protocol,
                         "Zieldatei konnte nicht gesichert werden, keine \xDC"
                         "bernahme in die "
                         "Datenbank\nZeilen dieses Laufs aus der Zieldatei entfernt " +
                             Bytes(added) + "\n"));
  }

  env.PowerCut();

  // What stable storage holds: the earlier bytes, and every marked line.
  const std::string after_cut = inst.ExportFile();
  if (had_file) {
    ASSERT_EQ(after_cut.compare(0, before.size(), before), 0) << "earlier bytes changed";
  }
  for (const std::string& idn : marked) {
    EXPECT_TRUE(Contains(after_cut, LineOf(idn))) << idn << " is marked without its line";
  }
  const std::string record = RunRecordOf(inst.export_file);
  const int64_t size = FileSize(inst.export_file);

  ASSERT_EQ(RunInProcess(inst, platform::DefaultEnv()), 1);
  const std::string next_protocol = scene.NewProtocol();
  SCOPED_TRACE("record after the power cut: '" + record + "', next run's protocol:\n" +
               next_protocol);
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(RunRecordOf(inst.export_file), "");

  // The record's start, and what the next run must say about the dead run:
  // "morvask-run 3 <inode> <birth> <size> <phase> [<witness>]".
  std::vector<std::string> fields;
  for (std::istringstream words(record); words >> fields.emplace_back();) {
  }
  fields.pop_back();
  const bool died_in_commit = fields.size() >= 6 && fields[5] == "committing";
  const bool with_witness = fields.size() == 7;
  if (!record.empty()) {
    ASSERT_GE(fields.size(), 6u);
    const int64_t start = std::stoll(fields[4]);
    if (died_in_commit && !with_witness) {
      EXPECT_TRUE(Contains(next_protocol,
                           "Commit eines abgebrochenen Laufs ungewiss, seine "
                           "Zeilen bleiben in der Zieldatei " +
                               Bytes(size - start) + "\n"));
    } else if (died_in_commit) {
      // The database settles it: the marks are there, or none is.
      EXPECT_TRUE(Contains(next_protocol,
                           marked.empty() ? "Commit eines abgebrochenen Laufs nicht erfolgt, seine "
                                            "Zeilen aus der Zieldatei entfernt " +
                                                Bytes(size - start)
                                          : "Commit eines abgebrochenen Laufs in der Datenbank "
                                            "best\xE4tigt, seine Zeilen bleiben in der Zieldatei " +
                                                Bytes(size - start)));
    } else if (size > start) {
      EXPECT_TRUE(Contains(next_protocol,
                           "Zeilen eines abgebrochenen Laufs ohne Commit aus der "
                           "Zieldatei entfernt " +
                               Bytes(size - start) + "\n"));
    }
  }
  // Only a run that had no record, or died during a commit that no witness
  // names, may leave a line twice.
  const bool no_record = Contains(faulted_protocol, "Kein Laufvermerk an der Zieldatei m\xF6glich");
  const bool twice_allowed = no_record || (died_in_commit && !with_witness);

  const std::string file = inst.ExportFile();
  if (had_file) {
    ASSERT_EQ(file.compare(0, before.size(), before), 0) << "earlier bytes changed";
  }
  std::string rest = had_file ? file.substr(before.size()) : file;
  const bool foreign_tail = had_file && !before.ends_with("\n");
  if (foreign_tail) {
    // A line feed ends the foreign tail, unless a run wrote without reading.
    if (rest.starts_with("\n")) {
      rest.erase(0, 1);
    } else {
      // The first line follows the tail directly, as documented.
      EXPECT_TRUE(Contains(faulted_protocol, "Zieldatei nicht lesbar")) << "no line feed added";
    }
  }
  const std::map<std::string, int> lines = CountLines(rest);
  EXPECT_EQ(lines.size(), handed.size()) << "a line of a booking kept back";
  for (const std::string& idn : handed) {
    const int n = lines.count(idn) != 0 ? lines.at(idn) : 0;
    if (twice_allowed) {
      EXPECT_TRUE(n == 1 || n == 2) << idn << " occurs " << n << " times";
    } else {
      EXPECT_EQ(n, 1) << idn << " occurs " << n << " times";
    }
  }
}

// How many operations of each kind, and in all, a healthy run makes here.
struct Counts {
  std::map<Op, int> of_kind;
  int all = 0;
};

Counts HealthyCounts(const Start& start) {
  Scene scene(start);
  FaultEnv env;
  EXPECT_EQ(RunInProcess(scene.inst, env), 1);
  Counts counts;
  for (int i = 0; i < FaultEnv::kOpKinds; ++i) {
    counts.of_kind[static_cast<Op>(i)] = env.Count(static_cast<Op>(i));
  }
  counts.all = env.Operations();
  return counts;
}

// Sets the fault of step n on env; the sweep ends at the first n that no
// operation met, which must be the one past last.
void Sweep(const Start& start, int last, const std::function<void(FaultEnv&, int)>& fault,
           const std::function<void(Scene&, FaultEnv&, int, int)>& extra_checks = nullptr) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(std::string(start.name) + ", n = " + std::to_string(n));
    Scene scene(start);
    FaultEnv env;
    fault(env, n);
    RefuseCommitsAfterCrashOf(&env);
    const int exit_code = RunInProcess(scene.inst, env);
    RefuseCommitsAfterCrashOf(nullptr);
    if (!env.FaultMet()) {
      EXPECT_EQ(n, last + 1) << "the sweep missed operations, or found more than a healthy run";
      EXPECT_EQ(exit_code, 1);
      return;
    }
    ASSERT_LE(n, last) << "the run made more operations than a healthy one";
    if (extra_checks) extra_checks(scene, env, n, exit_code);
    CheckAftermath(scene, env, exit_code);
    if (::testing::Test::HasFailure()) return;
  }
}

class FailNthSweep : public ::testing::TestWithParam<NthFault> {};

// What the first operation of a kind is known to be, and what its failure
// must bring. The first attribute write is the run's record, just before its
// first line: refused, the run goes on without a record and says so; failed
// otherwise, that line waits (exit 91) and the next one writes the record.
// After a foreign tail the first write is the line feed that ends it and the
// first flush makes that durable, both with the first line: either failing
// ends the run with 90, says why and names the file, and leaves the file as
// it was.
void CheckFirstOfKind(const NthFault& fault, Scene& scene, int exit_code) {
  const std::string protocol = scene.inst.Protocol();
  if (fault.op == Op::kAttribute) {
    const bool refused = fault.error == EPERM;
    EXPECT_EQ(exit_code, refused ? 1 : 91);
    EXPECT_EQ(Contains(protocol, "Kein Laufvermerk an der Zieldatei m\xF6glich"), refused);
    return;
  }
  const bool foreign_tail = scene.start.before != kNoFile && !scene.start.before.ends_with("\n");
  if (!foreign_tail || (fault.op != Op::kWrite && fault.op != Op::kFlush)) return;
  EXPECT_EQ(exit_code, 90);
  EXPECT_EQ(protocol, kStart + kTransferDate +
                          (fault.op == Op::kWrite
                               ? "Zeilenende nach der letzten Zeile der Zieldatei konnte nicht "
                                 "geschrieben werden\n"
                               : "Zieldatei konnte vor der \xDC"
                                 "bergabe nicht gesichert werden\n") +
                          "Zieldatei: ../export/BEWDATA.dat\n");
  EXPECT_EQ(scene.inst.ExportFile(), scene.start.before);
}

TEST_P(FailNthSweep, EveryOperationOfTheKindFailsOnce) {
  const NthFault fault = GetParam();
  for (const Start& start : kStarts) {
    const int last = HealthyCounts(start).of_kind[fault.op];
    std::printf("%s, %s: %d operations\n", fault.name, start.name, last);
    Sweep(
        start, last, [fault](FaultEnv& env, int n) { env.FailNth(fault.op, n, fault.error); },
        [fault](Scene& scene, FaultEnv&, int n, int exit_code) {
          if (n == 1) CheckFirstOfKind(fault, scene, exit_code);
        });
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailNthSweep, ::testing::ValuesIn(kNthFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The process dies at its nth file operation, whatever it is: before the
// login's export file, among the lines, in the flush, after the commit.
TEST(CrashSweep, RunDiesAtEveryFileOperation) {
  for (const Start& start : kStarts) {
    const int last = HealthyCounts(start).all;
    std::printf("crash, %s: %d operations\n", start.name, last);
    Sweep(start, last, [](FaultEnv& env, int n) { env.CrashAt(n); });
    if (HasFailure()) return;
  }
}

// The file system fills up at the nth line and stays full: the lines before
// it are in the file and marked, the rest pending and absent, the run ends
// with 91, and the next run with space hands over the rest once.
TEST(DiskFullSweep, ExportFileFullFromTheNthLineOn) {
  const Start& start = kStarts[1];  // the file ends with a line feed: every write is a line
  const int last = HealthyCounts(start).of_kind[Op::kWrite];
  const std::vector<std::string> handed = HandedOverIds(Batch("B", kBookings));
  ASSERT_EQ(last, static_cast<int>(handed.size()));
  Sweep(
      start, last, [](FaultEnv& env, int n) { env.FailFrom(Op::kWrite, n, ENOSPC); },
      [&](Scene& scene, FaultEnv&, int n, int exit_code) {
        EXPECT_EQ(exit_code, 91);
        std::string expected = start.before;
        for (int i = 0; i < n - 1; ++i) expected += LineOf(handed[i]);
        EXPECT_EQ(scene.inst.ExportFile(), expected);
        const std::vector<std::string> pending = scene.inst.Pending();
        EXPECT_EQ(pending, std::vector<std::string>(handed.begin() + n - 1, handed.end()));
      });
}

// A reader moves the file away without morvask-take while the run writes,
// between the nth line's open and its write: that line still goes into the
// moved file, the later ones into a new file at the path, and every booking
// is in one of the two files once.
TEST(MovedAwaySweep, FileMovedAwayAtTheNthLineLosesNoLine) {
  const Start& start = kStarts[1];
  const int lines = HealthyCounts(start).of_kind[Op::kWrite];
  for (int n = 1; n <= lines; ++n) {
    SCOPED_TRACE("moved before the write of line " + std::to_string(n));
    Scene scene(start);
    const std::string moved = scene.inst.root + "/moved.dat";
    FaultEnv env;
    bool moved_mid_run = false;
    env.Before(Op::kWrite, n, [&] {
      moved_mid_run = std::rename(scene.inst.export_file.c_str(), moved.c_str()) == 0;
    });
    EXPECT_EQ(RunInProcess(scene.inst, env), 1);
    ASSERT_TRUE(moved_mid_run);
    EXPECT_TRUE(scene.inst.Pending().empty());
    const std::string taken = ReadFile(moved);
    ASSERT_EQ(taken.compare(0, start.before.size(), start.before), 0);
    const std::map<std::string, int> all =
        CountLines(taken.substr(start.before.size()) + scene.inst.ExportFile());
    const std::vector<std::string> handed = HandedOverIds(scene.batch);
    EXPECT_EQ(all.size(), handed.size());
    for (const auto& [idn, count] : all) EXPECT_EQ(count, 1) << idn;
    EXPECT_EQ(CountLines(scene.inst.ExportFile()).size(), handed.size() - n)
        << "the lines after the move belong in the new file";
    if (HasFailure()) return;
  }
}

// A run with no booking pending hands nothing over: it neither records
// itself on the export file nor flushes it nor writes a byte, whether the
// file is new, ends with a line, or ends with a foreign tail, whose line feed
// waits for the first line. A run that does hand over records itself and
// flushes.
TEST(EmptyRun, WritesNoRecordAndFlushesNothing) {
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.name);
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    if (start.before != kNoFile) WriteFile(inst.export_file, start.before);
    FaultEnv env;
    EXPECT_EQ(RunInProcess(inst, env), 1);
    EXPECT_EQ(inst.ExportFile(), start.before == kNoFile ? "" : start.before);
    EXPECT_EQ(RunRecordOf(inst.export_file), "");
    EXPECT_EQ(env.Count(Op::kFlush), 0) << "an empty run flushed the export file";
    EXPECT_EQ(env.Count(Op::kAttribute), 0) << "an empty run wrote a run record";
    EXPECT_EQ(env.Count(Op::kWrite), 0);

    inst.Insert(Batch("B", 2));
    FaultEnv busy;
    EXPECT_EQ(RunInProcess(inst, busy), 1);
    EXPECT_TRUE(inst.Pending().empty());
    EXPECT_GE(busy.Count(Op::kFlush), 2) << "before the first line and before the commit";
    EXPECT_GE(busy.Count(Op::kAttribute), 2) << "the record written, marked and removed";
  }
}

}  // namespace
