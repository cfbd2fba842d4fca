// The order of a run: command line, protocol start, login, server date, the
// export file, every pending booking, count, purge, flush, commit, end.
#include "run/RunDriver.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/BewRecord.h"
#include "db/DB_Login.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "run/CommandLine.h"
#include "run/ExitCodes.h"
#include "export/ExportFile.h"
#include "run/ExportLine.h"
#include "run/ProtocolPaths.h"
#include "base/ProtocolLog.h"

namespace {

constexpr char kStartText[] =
    "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Protokollierung gestartet:";
constexpr char kEndText[] =
    ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Programm beendet\n\n\n";

void PrintUsage() {
  std::fputs("Befehlsformat: \n", stdout);
  std::fputs("Morvask_<DB>.EXE <Velunaris.ini> <ZielPfad>\n", stdout);
  std::fputs("\n", stdout);
  std::fputs("DB           : Datenbanksystem, zB. Oracle\n", stdout);
  std::fputs("Velunaris.ini: Name und Pfad der Velunaris.ini-Datei\n", stdout);
  std::fputs("Zielpfad     : Pfad der Uebergabedatei\n", stdout);
  std::fputs("\n", stdout);
}

// Formats one protocol entry into a fixed buffer and writes it. Every
// caller's arguments are bounded (numbers, the date, a booking ID).
template <typename... Args>
void Protocol(const char* format, Args... args) {
  std::array<char, 256> text{};
  std::snprintf(text.data(), text.size(), format, args...);
  WriteProtocol(ProtocolLogPath(), text.data());
}

}  // namespace

int RunMorvask(int argc, char** argv) {
  CommandLine line;
  if (!ParseCommandLine(argc, argv, line)) {
    PrintUsage();
    return kExitUsage;
  }
  std::string& settings_path = line.settings_path;
  std::string& export_path = line.export_path;
  const bool verbose = line.verbose;

  SetProtocolPaths(kProtocolLogPath, kProtocolBackupPath);
  WriteProtocol(ProtocolLogPath(), kStartText);

  const int32_t login_status = DB_Login(settings_path.c_str());
  if (login_status != 0) {
    // A negative status cut to an 8-bit exit code could read as success.
    if (login_status != kExitNoSettings)
      Protocol("Datenbankverbindung fehlgeschlagen, Fehler: %d", login_status);
    WriteProtocol(ProtocolLogPath(), "Verbinden mit Datenbank fehlgeschlagen");
    return login_status == kExitNoSettings ? kExitNoSettings : kExitLoginFailed;
  }

  // A failed query leaves the date empty; the run goes on all the same.
  std::array<char, 20> server_date{};
  SQL_GetSysDate(server_date.data());
  Protocol("\xDC" "bergabe vom %s\n", server_date.data());
  if (verbose) std::printf("Uebergabe am %s gestartet\n\n", server_date.data());

  ExportFile export_file;
  switch (OpenExportFile(export_path, export_file)) {
    case ExportOpenResult::kOk:
      break;
    case ExportOpenResult::kCannotOpen:
    case ExportOpenResult::kMissing:  // only when not creating
      WriteProtocol(ProtocolLogPath(), "Zieldatei auf Server kann nicht erzeugt werden\n");
      if (verbose) std::fputs("Zieldatei auf Server kann nicht erzeugt werden\n", stdout);
      return kExitNoExportFile;
    case ExportOpenResult::kHeldByOtherRun:
      WriteProtocol(ProtocolLogPath(), "\xDC" "bergabe l\xE4" "uft bereits");
      if (verbose) std::fputs("Uebergabe laeuft bereits\n", stdout);
      return kExitRunning;
  }
  // A run that died on this file left a record: take back what it wrote
  // unless its commit may have happened.
  if (!export_file.readable)
    WriteProtocol(ProtocolLogPath(), "Zieldatei nicht lesbar, letzte Zeile nicht gepr\xFC" "ft");
  const Repair repair = RepairAfterDeadRun(export_file);
  switch (repair.outcome) {
    case RepairOutcome::kNothing:
      break;
    case RepairOutcome::kCutDeadRun:
      Protocol("Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei entfernt (%lld Bytes)",
               static_cast<long long>(repair.bytes));
      break;
    case RepairOutcome::kKeptUnknownOutcome:
      Protocol("Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in der Zieldatei "
               "(%lld Bytes)", static_cast<long long>(repair.bytes));
      break;
    case RepairOutcome::kRecordNotOfFile:
      WriteProtocol(ProtocolLogPath(), "Laufvermerk passt nicht zur Zieldatei, Zieldatei unver\xE4ndert");
      break;
    case RepairOutcome::kFailed:
      WriteProtocol(ProtocolLogPath(), "Zieldatei konnte nicht bereinigt werden, keine \xDC" "bergabe");
      if (verbose) std::fputs("Zieldatei konnte nicht bereinigt werden, keine Uebergabe\n", stdout);
      return kExitNoExportFile;
  }
  bool line_feed_added = false;
  switch (BeginExportRun(export_file, line_feed_added)) {
    case BeginResult::kRecorded:
      break;
    case BeginResult::kNotRecorded:
      if (export_file.readable)
        WriteProtocol(ProtocolLogPath(),
                      "Kein Laufvermerk an der Zieldatei m\xF6glich, Zeilen eines abgebrochenen "
                      "Laufs werden nicht zur\xFC" "ckgenommen");
      break;
    case BeginResult::kFailed:
      WriteProtocol(ProtocolLogPath(), "Zieldatei auf Server kann nicht erzeugt werden\n");
      if (verbose) std::fputs("Zieldatei auf Server kann nicht erzeugt werden\n", stdout);
      return kExitNoExportFile;
  }
  if (line_feed_added)
    WriteProtocol(ProtocolLogPath(),
                  "Letzte Zeile der Zieldatei ohne Zeilenende, Zeilenende angef\xFC" "gt");

  int32_t counter = 0;
  bool lines_failed = false;
  bool read_failed = false;
  BewRecord booking;

  int32_t read_status = SQL_OpenBew();
  if (read_status == 0) read_status = SQL_FetchBew(booking);
  while (read_status == 0) {
    if (TransferBooking(booking, export_file, verbose, counter) ==
        TransferResult::kWriteFailed) {
      lines_failed = true;  // left unmarked: the next run hands it over
    } else {
      const int32_t mark_status = SQL_MarkTranfer(booking);
      if (mark_status != 0) {
        if (verbose) std::printf("\nFehler 'SQL_MarkTranfer: %d\n", mark_status);
        Protocol("Fehler 'SQL_MarkTranfer: %d, ID: %s", mark_status, booking.BewIDN.data());
      }
    }
    read_status = SQL_FetchBew(booking);
  }
  if (read_status != kSqlNotFound) {
    read_failed = true;
    Protocol("Fehler beim Lesen der Buchungen: %d", read_status);
  }

  SQL_CloseBew();
  Protocol("\nAnzahl \xFC" "bergebener Buchungen : %d", counter);
  if (verbose) std::printf("\nAnzahl uebergebener Buchungen : %d", counter);

  if (const int32_t purge_status = SQL_DeleteOld(); purge_status != 0)
    Protocol("L\xF6schen alter Buchungen fehlgeschlagen, Fehler: %d", purge_status);

  // The lines must be on disk before the marks that say they were handed
  // over. A run known not to have committed takes its lines back out; one
  // whose commit may have happened keeps them: a repeated booking, never a
  // lost one.
  bool committed = false;
  bool take_back = true;
  if (!FlushExportFile(export_file)) {
    WriteProtocol(ProtocolLogPath(),
                  "Zieldatei konnte nicht gesichert werden, keine \xDC" "bernahme in die Datenbank");
  } else {
    committed = SQL_Commit() != 0;  // the commit answers 1 for success, 0 for failure
    const int32_t commit_status = sqlca.sqlcode;
    if (!committed) {
      Protocol("Commit fehlgeschlagen, Fehler: %d", commit_status);
      take_back = SqlCommitRefused(commit_status);
      if (!take_back)
        WriteProtocol(ProtocolLogPath(),
                      "Commit ungewiss, die Zeilen dieses Laufs bleiben in der Zieldatei");
    }
  }
  if (committed || !take_back) {
    EndRunRecord(export_file);
  } else if (const int64_t cut = TakeBackRunLines(export_file); cut > 0) {
    Protocol("Zeilen dieses Laufs aus der Zieldatei entfernt (%lld Bytes)",
             static_cast<long long>(cut));
  } else if (cut < 0) {
    WriteProtocol(ProtocolLogPath(),
                  "Zeilen dieses Laufs konnten nicht aus der Zieldatei entfernt werden");
  }

  export_path.clear();
  settings_path.clear();
  WriteProtocol(ProtocolLogPath(), kEndText);

  if (!committed) return kExitCommitFailed;
  if (lines_failed) return kExitLinesFailed;
  if (read_failed) return kExitReadFailed;
  return kExitDone;
}
