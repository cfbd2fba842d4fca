// The exit codes of morvask-take, the readers' tool that takes the export
// file out of the target folder.
#pragma once

inline constexpr int kTakeDone = 0;     // the file was moved to DATEI
inline constexpr int kTakeNothing = 1;  // no export file, or an empty one
inline constexpr int kTakeRunning = 2;  // a run held the file for all of kTakeWaitMs
inline constexpr int kTakeFailed = 3;   // not taken: DATEI exists, other file system, rights, I/O
inline constexpr int kTakeOutcomeOpen =
    4;  // not taken: a run died in its commit; the next run settles it
inline constexpr int kTakeUnsettled = 5;  // taken, but the file system keeps no run record
inline constexpr int kTakeUsage = 98;     // not two arguments; usage printed

// How long morvask-take waits for a run that holds the export file.
inline constexpr int kTakeWaitMs = 5000;
