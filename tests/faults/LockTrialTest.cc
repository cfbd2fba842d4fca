// The database file locked by another process's write transaction.
#include <gtest/gtest.h>

#include "Trial.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export", "/D"};

// Invariant: a run that cannot get the write lock within its wait ends as a
// failed login (96, SQLite's BUSY status printed), exports nothing and marks
// nothing; once the lock is gone the next run exports every booking once.
TEST(LockTrial, LockHeldLongerThanTheRunWaits) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> batch = Batch("L", 30);
  inst.Insert(batch);
  // The test's own connection is the other process: it holds the write lock
  // until the run has given up.
  ASSERT_TRUE(inst.db->Exec("BEGIN IMMEDIATE; UPDATE Zkr321Bew SET BewRes = BewRes;"));

  const ProcessResult locked = inst.Run(kArgs);
  ASSERT_TRUE(inst.db->Exec("ROLLBACK;"));

  EXPECT_EQ(locked.exit_code, 96);
  EXPECT_EQ(locked.out, "Datenbankverbindung fehlgeschlagen, Fehler: -10005\n");
  EXPECT_FALSE(FileExists(inst.export_file));
  EXPECT_EQ(inst.Pending().size(), batch.size());

  EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
}

// Invariant: a lock released within the run's wait only delays the run. The
// lock is let go once the run is seen waiting for it: it has started its
// protocol, has not yet opened the export file, and sleeps in SQLite's
// retry loop. It must still be running then, and then complete with 1.
TEST(LockTrial, LockReleasedWithinTheWaitOnlyDelaysTheRun) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> batch = Batch("M", 30);
  inst.Insert(batch);
  ASSERT_TRUE(inst.db->Exec("BEGIN IMMEDIATE; UPDATE Zkr321Bew SET BewRes = BewRes;"));
  bool released = false;
  bool running_at_release = false;
  ProcessOptions watch;
  watch.while_running = [&](int pid) {
    if (released || !FileExists(inst.log_path) || FileExists(inst.export_file) ||
        !AsleepInTimedWait(pid)) {
      return;
    }
    running_at_release = StillRunning(pid);
    released = inst.db->Exec("ROLLBACK;");
  };

  const ProcessResult r = inst.Run(kArgs, watch);

  ASSERT_TRUE(released) << "the run was never seen waiting for the lock; exit " << r.exit_code;
  EXPECT_TRUE(running_at_release);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
}

}  // namespace
