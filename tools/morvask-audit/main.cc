// morvask-audit Velunaris.ini [--since T] FILE...: holds what readers took
// against the booking table. It logs in as the run does, reads every booking
// with one cursor and ends the session without a commit (nothing is marked
// or deleted), reads the FILES, and reports every booking marked in the
// period without its line, every line found more than once and every line
// whose booking is still pending, each by the key fields its line starts
// with. Lines whose booking the table no longer holds (purged, or marked
// before the period) are counted as not judged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Platform.h"
#include "base/Usage.h"
#include "db/AuditSQL.h"
#include "db/CheckSQL.h"
#include "db/DB_Login.h"
#include "export/BookingLine.h"
#include "export/ExportFile.h"
#include "morvask-audit/AuditCompare.h"
#include "morvask-audit/AuditExitCodes.h"
#include "morvask-audit/AuditFiles.h"
#include "settings/IniFile.h"

namespace {

struct AuditArgs {
  std::string settings;
  std::string since;  // 14 digits yyyymmddhh24miss, or empty: every marked booking
  std::vector<std::string> files;
};

// T as 14 digits: "yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss]" (a T for the blank
// as well) or the digits alone; empty when it is none of them.
std::string SinceDigits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != '-' && c != ':' && c != ' ' && c != 'T') {
      return {};
    }
  }
  if (digits.size() == 8) digits += "000000";
  if (digits.size() == 12) digits += "00";
  return digits.size() == 14 ? digits : std::string();
}

std::optional<AuditArgs> ParseArgs(int argc, char** argv) {
  AuditArgs args;
  int at = 1;
  if (at >= argc) return std::nullopt;
  args.settings = argv[at++];
  if (at < argc && std::string_view(argv[at]) == "--since") {
    if (at + 1 >= argc) return std::nullopt;
    args.since = SinceDigits(argv[at + 1]);
    if (args.since.empty()) return std::nullopt;
    at += 2;
  }
  for (; at < argc; ++at) args.files.emplace_back(argv[at]);
  if (args.files.empty()) return std::nullopt;
  return args;
}

void PrintAuditUsage() {
  PrintUsage("morvask-audit_<DB> <Velunaris.ini> [--since <Zeit>] <Datei>...\n",
             {"Velunaris.ini: Name und Pfad der Velunaris.ini-Datei\n",
              "Zeit         : Beginn des Zeitraums (BewUdt), JJJJ-MM-TT [hh:mm[:ss]];\n"
              "               ohne: jede markierte Buchung der Tabelle\n",
              "Datei        : genommene Uebergabedateien, auch ZielPfad/BEWDATA.dat\n"});
}

// Reads every booking into state; 0 or the failed statement's status.
int32_t ReadTable(const std::string& since, AuditState& state, int64_t& rows) {
  if (const int32_t status = SQL_OpenAudit(); status != 0) return status;
  AuditRow row;
  int32_t status = 0;
  while ((status = SQL_FetchAudit(row)) == 0) {
    ++rows;
    const std::string key = BookingLineKey(row.booking);
    const std::string_view mark_time(row.udt.data());
    AuditRowState row_state = AuditRowState::kPending;
    if (std::string_view(row.ukz.data()) == "4") {
      const bool in_period = since.empty() || (!mark_time.empty() && mark_time >= since);
      row_state = in_period ? AuditRowState::kMarkedInPeriod : AuditRowState::kMarkedBefore;
    }
    BookingLine line;
    const bool exported = FormBookingLine(row.booking, line);
    AddAuditBooking(state, key, row_state, exported, mark_time);
  }
  if (status != kSqlNotFound) return status;
  return SQL_CloseAudit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<AuditArgs> args = ParseArgs(argc, argv);
  if (!args) {
    PrintAuditUsage();
    return kAuditUsage;
  }
  // A file named twice would show every line of it doubled.
  for (size_t i = 0; i < args->files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      std::error_code ec;
      if (std::filesystem::equivalent(args->files[j], args->files[i], ec)) {
        std::printf("Datei doppelt angegeben: %s\n", args->files[i].c_str());
        return kAuditUsage;
      }
    }
  }
  platform::Env& env = platform::DefaultEnv();

  // The target folder's file, named among the files, is held from before the
  // table is read until it has been read: no run appends or commits between.
  std::vector<ExportFile> held(args->files.size());
  std::vector<int> held_fd(args->files.size(), -1);
  for (size_t i = 0; i < args->files.size(); ++i) {
    if (!IsExportFilePath(args->files[i])) continue;
    if (const auto ended = HoldExportFile(args->files[i], held[i], env)) return *ended;
    held_fd[i] = held[i].file.get();
  }

  SetSettingsEnv(&env);
  // Checked here so that a missing file is said on the console alone: the
  // audit writes no protocol.
  if (!CanOpenSettingsFile(args->settings.c_str())) {
    std::printf("Velunaris.Ini-Datei nicht gefunden: %s\n", args->settings.c_str());
    return kAuditLoginFailed;
  }
  if (DB_Login(args->settings.c_str()) != 0) {
    SQL_EndWithoutCommit();
    return kAuditLoginFailed;  // DB_Login said why
  }
  AuditState state;
  int64_t rows = 0;
  const int32_t read = ReadTable(args->since, state, rows);
  SQL_EndWithoutCommit();
  if (read != 0) {
    std::printf("Buchungstabelle nicht lesbar, Fehler: %d\n", static_cast<int>(read));
    return kAuditTableFailed;
  }

  for (size_t i = 0; i < args->files.size(); ++i) {
    errno = 0;
    const bool readable = ReadLines(env, args->files[i], held_fd[i],
                                    [&state, i](int64_t number, std::string_view line) {
                                      AddAuditLine(state, i, number, line);
                                    });
    if (!readable) {
      const int error = errno;
      std::printf("Datei kann nicht gelesen werden: %s (%s)\n", args->files[i].c_str(),
                  std::strerror(error != 0 ? error : EIO));
      return kAuditFileFailed;
    }
  }

  const AuditResult result = JudgeAudit(state, args->files);
  for (const AuditFinding& finding : result.findings) std::printf("%s\n", finding.text.c_str());
  std::printf("%s\n", AuditSummary(result.counts, args->files.size()).c_str());
  return result.Failed() ? kAuditFindings : kAuditClean;
}
