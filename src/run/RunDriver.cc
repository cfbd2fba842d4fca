// The order of a run: command line, protocol start, login, server date, the
// export file, every pending booking, count, purge, flush, commit, end. Each
// phase is a function with a named outcome; what a phase says is in
// RunMessages.h and export/ExportMessages.h.
#include "run/RunDriver.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/Platform.h"
#include "base/ProtocolLog.h"
#include "base/Report.h"
#include "base/Usage.h"
#include "db/CheckSQL.h"
#include "db/DB_Login.h"
#include "db/KortivaneSQL.h"
#include "db/LoginMessages.h"
#include "db/SQLHlp.h"
#include "db/SqlStatus.h"
#include "export/ExportFile.h"
#include "export/ExportMessages.h"
#include "export/RepairMessages.h"
#include "export/RunRecord.h"
#include "run/CommandLine.h"
#include "run/ExitCodes.h"
#include "run/HandOver.h"
#include "run/ProtocolPaths.h"
#include "run/RunMessages.h"
#include "run/RunSummary.h"
#include "settings/IniFile.h"

namespace {

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void PrintRunUsage() {
  PrintUsage("Morvask_<DB>.EXE <Velunaris.ini> <ZielPfad>\n",
             {"DB           : Datenbanksystem, zB. Oracle\n",
              "Velunaris.ini: Name und Pfad der Velunaris.ini-Datei\n", kTargetFolderArgument});
}

// DB_Login's status: 0 when connected. It said why the settings file is
// missing (97); any other status is the database's. Where an exit code holds
// it (Windows) the run ends with it, as a scheduler there may test it; where
// it does not (POSIX: a negative status could read as 1), the run ends with 96
// and the protocol keeps the status.
int32_t LogIn(const char* settings_path, const Reporter& say) {
  const int32_t status = DB_Login(settings_path);
  if (status == 0) return 0;
  if (status != kLoginNoSettings && !platform::kExitCodeHoldsStatus) {
    say(ProtocolOnly(kConnectFailed), status);
  }
  say(kLoginFailed);
  return status;
}

int LoginExitCode(int32_t status) {
  if (status == kLoginNoSettings || platform::kExitCodeHoldsStatus) return status;
  return kExitLoginFailed;
}

// A failed query leaves the date empty; the run goes on all the same.
void ReportServerDate(const Reporter& say) {
  std::array<char, 20> server_date{};
  SQL_GetSysDate(server_date.data());
  say(kTransferStarted, server_date.data());
}

static_assert(kMaxCommitWitness == kMaxRecordWitness);

// What the database says of the commit of a run that died during it. A
// question that failed is asked again by the next run (94), unless the
// account may never ask it: that is an answer, "nothing can be told".
DeadRunCommit AskDatabase(std::string_view witness, const Reporter& say) {
  CommitFate fate = CommitFate::kUnknown;
  if (const int32_t status = SQL_AskCommitWitness(witness, fate); status != 0) {
    say(ProtocolOnly(kWitnessAskFailed), status);
    if (const char* grant = SQL_WitnessQuestionGrant(status); grant != nullptr) {
      say(ProtocolOnly(kWitnessAskNeedsGrant), grant);
      return DeadRunCommit::kUnknown;
    }
    return DeadRunCommit::kOpen;
  }
  switch (fate) {
    case CommitFate::kCommitted: return DeadRunCommit::kCommitted;
    case CommitFate::kNotCommitted: return DeadRunCommit::kNotCommitted;
    case CommitFate::kInProgress: return DeadRunCommit::kOpen;
    case CommitFate::kUnknown: break;
  }
  return DeadRunCommit::kUnknown;
}

// kCannotCreate and kUnusable both end the run with 90; the first is the
// one case the run always had, said with its text alone.
enum class ExportReady { kReady, kHeldByOtherRun, kOutcomeOpen, kCannotCreate, kUnusable };

// The export file's outcome of a dead run's record: in the protocol only,
// but for the two that end the run.
ExportReady ReportRepair(const Repair& repair, const Reporter& say) {
  if (SayRepair(repair, Reporter{.protocol = say.protocol, .console = false})) {
    return ExportReady::kReady;
  }
  switch (repair.outcome) {
    case RepairOutcome::kNoRecordKept: break;  // said when the run begins
    case RepairOutcome::kOutcomeOpen:
      // Its lines stay, and so does its record; this run's marks would wait
      // for that transaction and could repeat its bookings.
      say(kDeadRunOpen, static_cast<long long>(repair.bytes));
      return ExportReady::kOutcomeOpen;
    case RepairOutcome::kFailed: say(kRepairFailed); return ExportReady::kUnusable;
    default: break;  // said above
  }
  return ExportReady::kReady;
}

// Opens and locks the export file, repairs what a run that died on it left,
// and readies it for this run's first line (whose append records the run on
// it first, and ends a foreign last line: BeginExportRun).
ExportReady OpenAndRepair(const std::string& path, platform::Env& env, ExportFile& export_file,
                          const Reporter& say) {
  switch (OpenExportFile(path, export_file, env)) {
    case ExportOpenResult::kOk: break;
    case ExportOpenResult::kHeldByOtherRun:
      say(kExportFileHeld);
      return ExportReady::kHeldByOtherRun;
    case ExportOpenResult::kCannotOpen:
    case ExportOpenResult::kMissing: say(kExportFileUnusable); return ExportReady::kCannotCreate;
  }
  if (!export_file.readable) say(kExportFileNotReadable);
  const AskDeadRunCommit ask = [&say](std::string_view witness) {
    return AskDatabase(witness, say);
  };
  if (const ExportReady repaired = ReportRepair(RepairAfterDeadRun(export_file, ask), say);
      repaired != ExportReady::kReady) {
    return repaired;
  }

  switch (BeginExportRun(export_file)) {
    case BeginResult::kRecorded: break;
    case BeginResult::kNotRecorded:
      // Once in the protocol (with /D on the console): without /D the console
      // carries only what the login says, so that a scheduler's mail stays
      // for failed runs.
      if (export_file.readable) say(kNoRunRecord);
      break;
    case BeginResult::kNotDurable: say(kNotDurableBeforeFirstLine); return ExportReady::kUnusable;
  }
  return ExportReady::kReady;
}

// The export file for this run's lines, or the reason the run ends: another
// run holds it (93), a dead run's commit is still open (94), or it cannot be
// created (90) or used (90; the protocol names the path, since the reason
// alone does not).
ExportReady PrepareExportFile(const std::string& path, platform::Env& env, ExportFile& export_file,
                              const Reporter& say) {
  const ExportReady ready = OpenAndRepair(path, env, export_file, say);
  if (ready == ExportReady::kUnusable) say(kExportFilePath, path.c_str());
  return ready;
}

void PurgeOldBookings(const Reporter& say) {
  if (const int32_t status = SQL_DeleteOld(); status != 0) say(kPurgeFailed, status);
}

// How this run's commit ended; each decides what becomes of the run's lines
// and its record (docs/reliability.md, "How a run's own commit ends").
enum class RunCommit {
  kCommitted,           // committed: the lines stay, the record is dropped
  kNotCommitted,        // known not committed: the lines are taken back, the record with them
  kOpenWithWitness,     // open with a witness: lines and record stay for the next run to settle
  kOpenWithoutWitness,  // open without a witness: the lines stay, the record is dropped
};

// The lines must be on disk before the marks that say they were handed over;
// the witness goes on disk with them, so that the next run can ask the
// database about a commit whose outcome is open. Says what failed on the way.
RunCommit FlushAndCommit(const ExportFile& export_file, const HandOver& done, const Reporter& say) {
  // A run whose file holds a line it could not take back does not commit
  // (said already, with the booking whose line stayed).
  if (done.line_stuck) return RunCommit::kNotCommitted;
  std::string witness;
  // Only a run that handed something over leaves lines to settle.
  if (done.counter > 0) SQL_CommitWitness(witness);
  if (!FlushExportFile(export_file, witness)) {
    say(kExportFileNotDurable);
    return RunCommit::kNotCommitted;
  }
  // The commit answers 1 for success, 0 for failure.
  if (SQL_Commit() != 0) return RunCommit::kCommitted;
  const CommitOutcome outcome = SQL_LastCommit();
  say(kCommitFailed, outcome.status);
  if (outcome.refused) return RunCommit::kNotCommitted;
  return witness.empty() ? RunCommit::kOpenWithoutWitness : RunCommit::kOpenWithWitness;
}

// Commits the run and settles its lines and record by the outcome. True when
// the run committed; lines taken back counts the run's lines that went.
bool CommitRun(const ExportFile& export_file, const HandOver& done, int64_t& lines_taken_back,
               const Reporter& say) {
  const RunCommit outcome = FlushAndCommit(export_file, done, say);
  switch (outcome) {
    case RunCommit::kCommitted: EndRunRecord(export_file); break;
    case RunCommit::kNotCommitted:
      if (const int64_t cut = TakeBackRunLines(export_file); cut > 0) {
        lines_taken_back += done.counter;
        say(kRunLinesTakenBack, static_cast<long long>(cut));
      } else if (cut < 0) {
        say(kRunLinesNotTakenBack);
      }
      break;
    case RunCommit::kOpenWithWitness: say(kRunLinesKept); break;
    case RunCommit::kOpenWithoutWitness:
      say(kRunLinesKept);
      EndRunRecord(export_file);
      break;
  }
  return outcome == RunCommit::kCommitted;
}

// The pending bookings, where the session can tell.
std::optional<PendingBacklog> AskBacklog() {
  PendingBacklog backlog;
  if (!SQL_Connected() || SQL_PendingBacklog(backlog) != 0) return std::nullopt;
  return backlog;
}

// What a run did, for its summary.
struct RunFacts {
  bool want_backlog = false;  // the summary is written: ask for the backlog
  std::optional<PendingBacklog> backlog;
  std::string target;
  int64_t handed_over = 0;
  int64_t lines_taken_back = 0;
  int64_t marks_refused = 0;
};

int ExitCode(bool committed, const HandOver& done) {
  if (!committed) return kExitCommitFailed;
  if (done.lines_failed) return kExitLinesFailed;
  if (done.read_failed) return kExitReadFailed;
  return kExitDone;
}

// The run itself; its facts for the summary.
int RunOnce(int argc, char** argv, platform::Env& env, RunFacts& facts) {
  CommandLine line;
  if (!ParseCommandLine(argc, argv, line)) {
    PrintRunUsage();
    return kExitUsage;
  }
  facts.target = line.target_folder;
  const Reporter say{.protocol = true, .console = line.verbose};
  say(kRunStarted);

  if (const int32_t status = LogIn(line.settings_path.c_str(), say); status != 0) {
    return LoginExitCode(status);
  }
  ReportServerDate(say);

  ExportFile export_file;
  switch (PrepareExportFile(line.export_path, env, export_file, say)) {
    case ExportReady::kReady: break;
    case ExportReady::kHeldByOtherRun: return kExitRunning;
    case ExportReady::kOutcomeOpen: return kExitOutcomeOpen;
    case ExportReady::kCannotCreate:
    case ExportReady::kUnusable: return kExitNoExportFile;
  }
  const HandOver done = HandOverBookings(export_file, line.verbose, say);
  if (done.file_failed) {
    // The line feed that ends a foreign last line could not go in with the
    // first line: the file is as it was and nothing is committed, as when
    // the file could not be readied before the first booking.
    say(export_file.line_feed_fault == LineFeedFault::kNotWritten ? kLineFeedFailed
                                                                  : kNotDurableBeforeFirstLine);
    say(kExportFilePath, line.export_path.c_str());
    return kExitNoExportFile;
  }
  PurgeOldBookings(say);
  // The commit ends the session: the backlog is asked before it, where the
  // run's own marks already count.
  if (facts.want_backlog) facts.backlog = AskBacklog();
  facts.marks_refused = done.marks_refused;
  facts.lines_taken_back = done.lines_taken_back;
  const bool committed = CommitRun(export_file, done, facts.lines_taken_back, say);
  if (committed) facts.handed_over = done.counter;

  say(kRunEnded);
  return ExitCode(committed, done);
}

// The summary of the run that ended with exit_code, where the variable names
// its file: the backlog asked on the run's connection, the last success kept
// from the summary before. Said once in the protocol when it cannot be written.
void WriteSummary(const char* path, const RunFacts& facts, int exit_code, double started,
                  int64_t lost_before, platform::Env& env) {
  RunSummary summary;
  summary.backend = SqlBackendName();
  summary.target = facts.target;
  summary.ended_at = UnixNow();
  summary.duration = summary.ended_at - started;
  summary.exit_code = exit_code;
  summary.last_success =
      exit_code == kExitDone ? summary.ended_at : LastSuccessIn(ReadRunSummary(path, env));
  summary.handed_over = facts.handed_over;
  summary.lines_taken_back = facts.lines_taken_back;
  summary.marks_refused = facts.marks_refused;
  summary.protocol_entries_lost = LostProtocolEntries() - lost_before;
  // A run that ended before its commit still holds its session.
  const std::optional<PendingBacklog> backlog = facts.backlog ? facts.backlog : AskBacklog();
  if (backlog) {
    summary.pending = backlog->bookings;
    summary.oldest_pending = BookingTimeToUnix(backlog->oldest);
  }
  if (const int error = WriteRunSummary(path, FormatRunSummary(summary), env); error != 0) {
    const Reporter say{.protocol = true, .console = false};
    say(kSummaryNotWritten, path, std::strerror(error));
  }
}

}  // namespace

int RunMorvask(int argc, char** argv) {
  // A file-size limit gives a short write, exit 91 or 90, never death by signal.
  platform::IgnoreFileSizeSignal();
  platform::Env& env = platform::DefaultEnv();
  SetProtocolPaths(kProtocolLogPath, kProtocolBackupPath);
  SetProtocolEnv(&env);
  return RunMorvask(argc, argv, env);
}

int RunMorvask(int argc, char** argv, platform::Env& env) {
  const SettingsEnvScope settings_env(env);
  const double started = UnixNow();
  const int64_t lost_before = LostProtocolEntries();
  // Without the variable the run writes what it always wrote, nothing more.
  const char* path = std::getenv(kMetricsFileVariable);
  RunFacts facts;
  facts.want_backlog = path != nullptr && *path != '\0';
  const int exit_code = RunOnce(argc, argv, env, facts);
  if (facts.want_backlog) WriteSummary(path, facts, exit_code, started, lost_before, env);
  return exit_code;
}
