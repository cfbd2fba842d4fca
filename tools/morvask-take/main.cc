// morvask-take ZIELPFAD DATEI: takes the export file out of the target folder
// for a reader. Under the run lock it first repairs what a run that died
// left (as the next run would), then moves ZIELPFAD/BEWDATA.dat to DATEI in
// one rename that never replaces an existing DATEI, and makes both folders
// durable. A run never writes into a file that is being taken, and the
// reader never gets lines whose bookings a later run will write again.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/Platform.h"
#include "base/Report.h"
#include "base/Usage.h"
#include "export/ExportFile.h"
#include "export/ExportMessages.h"
#include "export/RepairMessages.h"
#include "export/RunRecord.h"
#include "morvask-take/TakeExitCodes.h"

namespace {

// The reader sees every event on the console; the tool keeps no protocol.
constexpr Reporter kSay{.protocol = false, .console = true};

int Fail(const char* what, const std::string& path) {
  std::printf("%s: %s\n", what, path.c_str());
  return kTakeFailed;
}

// The same with the system's reason, from the errno the failed call left
// (on Windows the platform layer sets it from the system's error).
int FailWithReason(const char* what, const std::string& path, int error) {
  if (error == 0) return Fail(what, path);
  std::printf("%s: %s (%s)\n", what, path.c_str(), std::strerror(error));
  return kTakeFailed;
}

// Opens the export file for taking: nothing when it is open, else the exit
// code to end with.
std::optional<int> OpenToTake(const std::string& export_path, ExportFile& export_file,
                              platform::Env& env) {
  errno = 0;
  const ExportOpenResult opened = OpenExportFileToTake(export_path, kTakeWaitMs, export_file, env);
  const int open_error = errno;
  switch (opened) {
    case ExportOpenResult::kOk: return std::nullopt;
    case ExportOpenResult::kMissing: return kTakeNothing;
    case ExportOpenResult::kHeldByOtherRun: kSay(kExportFileHeld); return kTakeRunning;
    case ExportOpenResult::kCannotOpen:
      return FailWithReason("Zieldatei kann nicht geoeffnet werden", export_path, open_error);
  }
  return kTakeFailed;
}

// Settles what a run that died left in the file: nothing when the file may
// be taken (settled false where no record told its outcome), else the exit
// code to end with. Without a database to ask, a record of a run that died
// during its commit stays open.
std::optional<int> SettleDeadRun(ExportFile& export_file, const std::string& export_path,
                                 bool& settled) {
  const Repair repair = RepairAfterDeadRun(export_file);
  settled = true;
  if (SayRepair(repair, kSay)) return std::nullopt;
  switch (repair.outcome) {
    case RepairOutcome::kNoRecordKept:
      kSay(kNoRunRecord);
      settled = false;
      return std::nullopt;
    case RepairOutcome::kOutcomeOpen:
      // Its lines may or may not be committed: the next run asks, and a
      // reader never gets them before.
      kSay(kOutcomeOpenNotTaken, static_cast<long long>(repair.bytes));
      return kTakeOutcomeOpen;
    case RepairOutcome::kFailed:
      return Fail("Zieldatei konnte nicht bereinigt werden", export_path);
    default: return std::nullopt;  // said
  }
}

// Moves the flushed file to taken_path, never over a file an earlier take
// left for the reader, and makes the move durable: kTakeDone or the exit
// code of the failure.
int MoveAside(platform::Env& env, const std::string& export_path, const std::string& taken_path) {
  errno = 0;
  const platform::MoveResult moved = env.MoveNoReplace(export_path.c_str(), taken_path.c_str());
  const int move_error = errno;
  switch (moved) {
    case platform::MoveResult::kOk: break;
    case platform::MoveResult::kExists: return Fail("Datei gibt es bereits", taken_path);
    case platform::MoveResult::kOtherVolume:
      return Fail("Datei liegt in einem anderen Dateisystem", taken_path);
    case platform::MoveResult::kFailed:
      return FailWithReason("Zieldatei kann nicht verschoben werden", taken_path, move_error);
  }
  if (!env.FlushFolderOf(taken_path) || !env.FlushFolderOf(export_path))
    return Fail("Verschiebung konnte nicht gesichert werden", taken_path);
  return kTakeDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    PrintUsage("morvask-take <ZielPfad> <Datei>\n",
               {kTargetFolderArgument,
                "Datei        : neuer Name der Uebergabedatei, im selben Dateisystem\n"});
    return kTakeUsage;
  }
  const std::string folder = argv[1];
  const std::string export_path = ExportPathIn(folder);
  const std::string taken_path = argv[2];
  // A folder that is not there is a mistake, not "nothing to take": a reader
  // with a typo would wait for ever.
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    return Fail("Zielpfad nicht gefunden", folder);
  // The move would take the link and leave the file the runs write.
  if (std::filesystem::is_symlink(export_path, ec))
    return Fail("Zieldatei ist eine Verknuepfung, nicht genommen", export_path);

  platform::Env& env = platform::DefaultEnv();
  ExportFile export_file;
  if (const auto ended = OpenToTake(export_path, export_file, env)) return *ended;
  bool settled = true;
  if (const auto ended = SettleDeadRun(export_file, export_path, settled)) return *ended;
  const int64_t size = env.SeekEnd(export_file.file.get());
  if (size < 0) return Fail("Zieldatei kann nicht gelesen werden", export_path);
  if (size == 0) return kTakeNothing;
  if (!env.Flush(export_file.file.get()))
    return Fail("Zieldatei konnte nicht gesichert werden", export_path);
  const int moved = MoveAside(env, export_path, taken_path);
  if (moved != kTakeDone) return moved;
  return settled ? kTakeDone : kTakeUnsettled;
}
