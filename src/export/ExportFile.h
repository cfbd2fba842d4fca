// The export layer: every byte of BEWDATA.dat goes through here.
//
// A run owns the export file from the creatability test to its end: its
// path, the Env that every operation on it goes through, an exclusive
// advisory lock so that two runs never hand over the same
// bookings and no run writes into a file that a reader is taking, the run
// record that lets the next run take back the lines of a run that died before
// its commit, and the flush to stable storage before the commit. The lines
// themselves go in by path, each with its own open, append and close
// (AppendExportLine), into the file this owner holds locked. morvask-take
// uses the same owner to take the file for a reader, morvask-audit to read
// it while no run works on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/FileDescriptor.h"

// The export file's name, and its path in a target folder: the separator is
// added whatever the folder's name ends with.
inline constexpr char kExportFileName[] = "BEWDATA.dat";
inline std::string ExportPathIn(const std::string& folder) {
  return folder + "/" + kExportFileName;
}

// Why the line feed that ends a foreign last line failed at the run's first
// line: not written, or not made durable.
enum class LineFeedFault { kNone, kNotWritten, kNotDurable };

// Closing the descriptor also releases the run lock.
struct ExportFile {
  std::string path;
  platform::Env* env =
      nullptr;  // the one it was opened with, or a caller's for a file known by path
  FileDescriptor file;
  bool created = false;     // this run created the file
  bool readable = false;    // opened for reading too, as the repair needs
  int64_t start_size = -1;  // the size when this run began (BeginExportRun)
  bool recorded = false;    // the run record is on the file
  // The run's record, the line feed that ends a foreign last line and the
  // flush that makes them durable wait for the run's first line
  // (BeginExportRun): a run that appends nothing makes none of them.
  bool begin_pending = false;
  bool record_planned = false;     // the first line is preceded by the record
  bool record_refused = false;     // the file (system) refused the record then: none
  bool line_feed_pending = false;  // the last line has no line feed: the first line brings one
  bool line_feed_added = false;    // this run wrote it, with its first line
  // The line feed could not be written or made durable at the first line: it
  // was taken back, with the record, and no line is appended; the run ends.
  LineFeedFault line_feed_fault = LineFeedFault::kNone;
  bool locked = false;  // the file system gave the lock (no flock: no record)

  // Why the first line that could not be appended through this owner failed
  // (an errno value); 0 while every line was written.
  int first_append_error = 0;
};

enum class ExportOpenResult { kOk, kCannotOpen, kHeldByOtherRun, kMissing };

// Appends one whole line to the export file this run holds, by its path
// (creating the file when missing), through its Env. Appended only when open,
// the write of every byte and close succeeded; a partly written line is cut
// off again. Returns the line's size in the file, which TakeBackLineBefore
// needs to take it back, or 0 when it was not appended.
int64_t AppendExportLine(ExportFile& export_file, std::string_view line);

// Takes a line of size bytes back out of the file this run holds when
// lines of this run that followed it, after bytes in all, stand behind it
// (none when after is 0): those are moved up in its place. Only when the path
// still names the file this run holds, which then ends with those lines (the
// lock keeps every other writer of this program away). Not yet durable: the
// flush before the commit makes it so. False also when moving them failed
// part-way (the file then lacks lines this run wrote, and the run must not
// commit).
bool TakeBackLineBefore(ExportFile& export_file, int64_t size, int64_t after);

// Opens the export file for appending, creating it when missing, and takes
// the run lock without waiting. A file this run may not read is opened for
// appending only. Every later operation on export_file goes through env.
ExportOpenResult OpenExportFile(const std::string& path, ExportFile& export_file,
                                platform::Env& env);

// Opens an existing export file for reading and writing and takes the same
// lock, waiting up to wait_ms for a run to let go of it. kMissing when there
// is no file.
ExportOpenResult OpenExportFileToTake(const std::string& path, int wait_ms, ExportFile& export_file,
                                      platform::Env& env);

// The same for reading only (morvask-audit): the lock keeps runs from
// appending or committing while the file is read. Nothing is written; a
// run record found on it belongs to a run that died (ReadRunRecord).
ExportOpenResult OpenExportFileToRead(const std::string& path, int wait_ms, ExportFile& export_file,
                                      platform::Env& env);

enum class RepairOutcome {
  kNothing,              // no record: no run died on this file
  kCutDeadRun,           // a run died before its commit: its bytes were cut
  kKeptUnknownOutcome,   // a run died during its commit, which nobody can settle: its lines stay
  kSettledCommitted,     // a run died during its commit, which the database says was made
  kSettledNotCommitted,  // the same, not made: its bytes were cut
  kRecordNotOfFile,      // the record names another file or a longer one: nothing cut
  kRecordUnreadable,     // a record this program cannot read: dropped, nothing cut
  kNoRecordKept,         // the file system keeps no records: nothing known of dead runs
  kOutcomeOpen,          // a run died during its commit, which is not settled yet: left as it was
  kFailed,               // the record could not be read or removed, or the file not cut
};
struct Repair {
  RepairOutcome outcome = RepairOutcome::kNothing;
  int64_t bytes = 0;  // cut, or kept
};

// What the database says of the commit of a run that died during it, asked
// by the witness in its record. kOpen: the transaction is still alive, or
// the question could not be asked; kUnknown: nobody can tell.
enum class DeadRunCommit { kCommitted, kNotCommitted, kOpen, kUnknown };
using AskDeadRunCommit = std::function<DeadRunCommit(std::string_view witness)>;

// Resolves the record that a run which died left on the file, under the
// lock. A run that died during its commit is settled by ask: its lines are
// kept or cut by the answer, and stay as they are, with the record, while
// the answer is open. Without ask (morvask-take, which cannot ask the
// database), such a record is left open. A record without a witness (from a
// run that changed no row, or an older build) keeps the lines. A file that
// cannot be read is not judged: any record on it is dropped and its bytes
// stay.
Repair RepairAfterDeadRun(const ExportFile& export_file, const AskDeadRunCommit& ask = {});

enum class BeginResult { kRecorded, kNotRecorded, kNotDurable };

// Before the run's first line: takes the size, and tells whether the run
// will be recorded. Nothing is written yet: the first line appended through
// export_file writes the record, then, when the file's last line has no line
// feed, that line feed, and flushes them (a line whose record or flush fails
// is not appended and stays pending), so that a run that hands nothing over
// leaves the file as it was, byte for byte. A line feed that cannot be
// written or made durable is taken back with the record, no line is appended
// after it and line_feed_fault says why: the run must end. kNotRecorded: the
// file system keeps no record (or has no lock for one), or the file cannot be
// read (a record could not be checked later); the run goes on without one. A
// file that refuses the record only when the first line comes (an append-only
// one) sets record_refused then, and the run goes on without one as well.
// kNotDurable: the file could not be examined.
BeginResult BeginExportRun(ExportFile& export_file);

// Before the commit: marks the record as committing, with the database's
// commit witness, and flushes the file, its folder when this run created it,
// and the file now at the path when the path was replaced during the run.
// False when any of it failed. A run that never began to append (its record
// and first flush still wait) has nothing to make durable: nothing is done.
bool FlushExportFile(const ExportFile& export_file, std::string_view witness = {});

// A run known not to have committed: cuts the file back to its size at the
// run's start and drops the record. Returns the bytes cut, or -1 when the
// cut failed (the record then stays for the next run).
int64_t TakeBackRunLines(const ExportFile& export_file);

// The run's outcome is settled (committed, or unknown and reported): drops
// the record. A run whose commit's outcome is open keeps it, witness and
// all, for the next run to settle.
void EndRunRecord(const ExportFile& export_file);
