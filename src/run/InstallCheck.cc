// The installation check. It changes nothing a run or a reader relies on:
// the export file is opened for appending and given a scratch record that is
// removed at once (not a byte is written), the protocol log is opened for
// appending and closed again without a byte, the scratch files it makes to
// try the folders are removed at once, and the database session ends with a
// rollback. The database comes last, so that a database that takes a write
// lock at the login (SQLite) is held as briefly as a check allows.
#include "run/InstallCheck.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"
#include "base/FileDescriptor.h"
#include "base/Platform.h"
#include "base/Usage.h"
#include "db/CheckSQL.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "export/ExportFile.h"
#include "export/RunRecord.h"
#include "run/CommandLine.h"
#include "run/ProbeCheck.h"
#include "run/ProtocolPaths.h"
#include "settings/Cipher.h"
#include "settings/IniFile.h"
#include "settings/IniRecord.h"
#include "settings/ServiceName.h"

void CheckLines::Say(Verdict verdict, const std::string& subject, const std::string& finding,
                     const std::string& remedy) {
  const char* tag = "OK     ";
  switch (verdict) {
    case Verdict::kOk: break;
    case Verdict::kNote: tag = "HINWEIS"; break;
    case Verdict::kWarning: tag = "WARNUNG"; break;
    case Verdict::kFault:
      tag = "FEHLER ";
      failed_ = true;
      break;
  }
  std::string line = std::string(tag) + " " + subject + ": " + finding;
  if (!remedy.empty()) line += " -> " + remedy;
  std::puts(line.c_str());
  std::fflush(stdout);
}

namespace {

constexpr char kSchemaName[] = "KELDOMAR";
constexpr char kTable[] = "KELDOMAR.Zkr321Bew";
constexpr std::array<const char*, 3> kSettingsKeys{"LOGIN", "PASS", "NET8"};

void PrintCheckUsage() {
  PrintUsage(
      "MorvaskCheck_<DB> <Velunaris.ini> [<ZielPfad>]\n",
      {"Prueft eine Installation wie ein Lauf von Morvask_<DB> mit denselben Argumenten\n",
       "im selben Laufordner, ohne etwas zu aendern. Exit-Code 0: ein Lauf kann gelingen.\n"});
}

std::string ErrnoText() { return std::strerror(errno); }

// Text mode, as the batch's lookup reads the settings file.
constexpr int kSettingsOpen = platform::kRead | platform::kText;

// The record the batch's lookup takes for key, as the lookup reads the file:
// its key and its value as stored (ciphertext).
struct StoredValue {
  std::string key;
  std::string value;
};

std::optional<StoredValue> StoredValueOf(platform::Env& env, const std::string& path,
                                         std::string_view key) {
  const FileDescriptor file(env, env.Open(path.c_str(), kSettingsOpen));
  if (!file.valid()) return std::nullopt;
  ByteReader source(env, file.get());
  std::array<char, kIniFirstLineChars> first;
  std::array<char, kIniSecondLineChars> second;
  for (;;) {
    const std::size_t first_length = ReadIniLine(source, std::span(first));
    if (first_length == 0) return std::nullopt;
    const std::size_t second_length = ReadIniLine(source, std::span(second));
    if (second_length == 0) return std::nullopt;
    const IniRecordFields record =
        SplitIniRecord(IniLineText(std::span(first).first(first_length)),
                       IniLineText(std::span(second).first(second_length)));
    if (IniRecordAnswers(record, "", key, 0)) {
      return StoredValue{std::string(record.key), std::string(record.value)};
    }
  }
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Text as the settings tool takes a value from a terminal: UTF-8 without
// control characters. What another key's ciphertext decrypts to is such text
// only by rare chance.
bool IsText(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return false;
    std::size_t follow = 0;
    if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
    } else if (c >= 0xE0) {
      follow = c <= 0xEF ? 2 : 99;
    } else if (c >= 0xC2) {
      follow = 1;
    } else if (c >= 0x80) {
      return false;
    }
    if (follow == 99) return false;
    for (std::size_t k = 1; k <= follow; ++k) {
      if (i + k >= value.size() || (static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += follow + 1;
  }
  return true;
}

// Why the stored value does not decrypt to a value, or empty. A value the
// settings tool wrote is whole 8-byte blocks of ciphertext whose plain text
// ends in NUL bytes; another key or a damaged value leaves other bytes there.
std::string UndecryptableWhy(const std::string& stored, std::string_view key) {
  if (stored.empty()) return "leer";
  if (stored.size() % 16 != 0)
    return "keine ganzen Bloecke (" + std::to_string(stored.size()) + " Hex-Zeichen)";
  for (char c : stored) {
    if (!IsHexDigit(c)) return "kein Hex-Text";
  }
  std::vector<char> plain(stored.size() / 2 + 1, '\0');
  DecryptValue(stored.c_str(), plain.data(), kCipherKeyText);
  const std::size_t length = strnlen(plain.data(), plain.size());
  std::string why;
  if (length == 0) {
    why = "entschluesselt leer";
  } else {
    for (std::size_t i = length; i < plain.size(); ++i) {
      if (plain[i] != '\0')
        why = "entschluesselt nicht sauber (falscher Schluessel oder beschaedigt)";
    }
    if (why.empty() && !IsText(std::string_view(plain.data(), length))) {
      why = "entschluesselt kein Text (falscher Schluessel oder beschaedigt)";
    }
  }
  if (why.empty() && key == "NET8" && length > kMaxServiceName) {
    why = "Dienstname hat " + std::to_string(length) + " Bytes, erlaubt sind hoechstens " +
          std::to_string(kMaxServiceName);
  }
  platform::WipeSecret(plain.data(), plain.size());
  return why;
}

}  // namespace

// 1. The settings file: a readable regular file with LOGIN, PASS and NET8
// that decrypt; a warning when group or others may read it.
bool CheckSettings(platform::Env& env, const std::string& path, CheckLines& lines) {
  const std::string subject = "Einstellungsdatei '" + path + "'";
  const std::string write_it = "im Laufordner mit velunaris-ini set " + path +
                               " LOGIN|PASS|NET8 schreiben, dann velunaris-ini check " + path;
  platform::FileIdentity identity;
  if (!env.IdentifyPath(path.c_str(), identity)) {
    if (errno == ENOENT) {
      lines.Say(Verdict::kFault, subject, "nicht gefunden", write_it);
    } else {
      lines.Say(Verdict::kFault, subject, "nicht erreichbar (" + ErrnoText() + ")",
                "Rechte des Laufordners pruefen");
    }
    return false;
  }
  if (!identity.regular) {
    lines.Say(Verdict::kFault, subject, "keine gewoehnliche Datei", write_it);
    return false;
  }
  // The scheduler's user owns its settings file (mode 0600): a check as
  // another user sees the files with that user's rights, not the run's.
  if (const int64_t me = platform::EffectiveUser(); identity.owner >= 0 && identity.owner != me) {
    const std::string owner = platform::UserName(identity.owner);
    lines.Say(Verdict::kNote, "Benutzer",
              "die Pruefung laeuft als '" + platform::UserName(me) +
                  "', die Einstellungsdatei "
                  "gehoert '" +
                  owner + "': Rechte sind so geprueft, wie '" + platform::UserName(me) +
                  "' sie hat",
              "als der Benutzer pruefen, der die Laeufe startet: runuser -u " + owner +
                  " -- MorvaskCheck_<DB> mit denselben Argumenten");
  }
  if (const FileDescriptor file(env, env.Open(path.c_str(), kSettingsOpen)); !file.valid()) {
    lines.Say(Verdict::kFault, subject, "nicht lesbar (" + ErrnoText() + ")",
              "Eigentuemer der Benutzer des Programms, Modus 0600 (chown, chmod 600 " + path + ")");
    return false;
  }
  unsigned mode = 0;
  if (env.PermissionBits(path.c_str(), mode) && (mode & 044) != 0) {
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    lines.Say(Verdict::kWarning, subject,
              std::string("fuer ") +
                  ((mode & 040) && (mode & 004) ? "Gruppe und andere"
                   : (mode & 040)               ? "die Gruppe"
                                                : "andere") +
                  " lesbar (Modus " + octal + "); wer sie lesen kann, kann das Passwort lesen",
              "chmod 600 " + path);
  }
  std::vector<std::string> faults;
  for (const char* key : kSettingsKeys) {
    const std::optional<StoredValue> stored = StoredValueOf(env, path, key);
    if (!stored) {
      faults.push_back(std::string(key) + " fehlt");
    } else if (stored->key != key) {
      faults.push_back(std::string(key) + " von einem anderen Datensatz verdeckt");
    } else if (const std::string why = UndecryptableWhy(stored->value, key); !why.empty()) {
      faults.push_back(std::string(key) + " " + why);
    }
  }
  if (!faults.empty()) {
    std::string finding;
    for (const std::string& fault : faults) finding += (finding.empty() ? "" : ", ") + fault;
    lines.Say(Verdict::kFault, subject, finding,
              "mit velunaris-ini set neu schreiben; velunaris-ini check " + path +
                  " zeigt die Datensaetze");
    return false;
  }
  lines.Say(Verdict::kOk, subject, "LOGIN, PASS und NET8 vorhanden und entschluesselbar");
  return true;
}

namespace {

// A scratch file in folder, made and removed again, that tries what a run
// needs there. Empty when all went well, else what failed and its remedy.
struct FolderTrial {
  std::string finding;
  std::string remedy;
};

std::string FolderMissingOr(platform::Env& env, const std::string& folder, bool& missing) {
  platform::FileIdentity identity;
  missing = false;
  if (!env.IdentifyPath(folder.c_str(), identity)) {
    missing = errno == ENOENT;
    return missing ? "fehlt" : "nicht erreichbar (" + ErrnoText() + ")";
  }
  if (!identity.folder) return "kein Ordner";
  return {};
}

// Creates, writes, records on, locks, closes and removes a scratch file.
FolderTrial TryScratchFile(platform::Env& env, const std::string& folder, bool records_and_lock) {
  std::string path = folder + "/.morvask-check-XXXXXX";
  FileDescriptor fd(env, env.CreateTemporary(path));
  if (!fd.valid()) return {"nicht beschreibbar (" + ErrnoText() + ")", ""};
  FolderTrial trial;
  constexpr char kProbe[] = "morvask-check\n";
  if (!env.AppendWhole(fd.get(), kProbe, sizeof kProbe - 1) || !env.Flush(fd.get())) {
    trial = {"Schreiben scheitert (" + ErrnoText() + ")", "freien Platz und Quoten pruefen"};
  } else if (records_and_lock) {
    constexpr char kName[] = "morvask.check";
    const platform::AttributeStatus set = env.SetAttribute(fd.get(), kName, "1", 1);
    if (set == platform::AttributeStatus::kUnsupported) {
      trial = {std::string("haelt keine Laufvermerke (") + kRunRecordName +
                   "): das Dateisystem kennt keine erweiterten Attribute; ein abgebrochener Lauf "
                   "koennte Buchungen doppelt liefern",
               "einen Zielordner auf ext4, xfs oder btrfs waehlen (Windows: NTFS)"};
    } else if (set != platform::AttributeStatus::kOk ||
               env.RemoveAttribute(fd.get(), kName) != platform::AttributeStatus::kOk) {
      trial = {std::string("Laufvermerk nicht schreibbar (") + ErrnoText() + ")",
               "Dateisystem und Rechte pruefen"};
    } else {
      switch (env.TryLock(fd.get())) {
        case platform::LockResult::kLocked: break;
        case platform::LockResult::kHeld:
        case platform::LockResult::kNoLocks:
          trial = {"keine Dateisperren moeglich (flock)",
                   "einen lokalen Zielordner waehlen, keinen Netzordner ohne Sperren"};
          break;
      }
    }
  }
  fd.reset(-1);
  if (!env.Remove(path.c_str())) {
    const std::string left = "Hilfsdatei " + path + " nicht entfernt (" + ErrnoText() + ")";
    if (trial.finding.empty()) trial = {left, "von Hand loeschen"};
  }
  return trial;
}

// 4. The target folder: there, writable, keeps run records, takes a lock.
// BEWDATA.dat itself is only looked at.
bool CheckTargetFolder(platform::Env& env, const std::string& export_path, CheckLines& lines) {
  const std::string folder = platform::SplitPath(export_path).folder;
  const std::string subject = "Zielordner '" + folder + "'";
  const std::string owner = "dem Benutzer des Programms geben (chown, chmod u+rwx)";
  bool missing = false;
  if (const std::string wrong = FolderMissingOr(env, folder, missing); !wrong.empty()) {
    lines.Say(Verdict::kFault, subject, wrong,
              missing ? "anlegen (mkdir -p) und " + owner : "Pfad und Rechte pruefen");
    return false;
  }
  platform::FileIdentity identity;
  if (env.IdentifyPath(export_path.c_str(), identity) && !identity.regular) {
    lines.Say(Verdict::kFault, subject, "'" + export_path + "' ist keine gewoehnliche Datei",
              "den Eintrag entfernen oder einen anderen Zielordner waehlen");
    return false;
  }
  const FolderTrial trial = TryScratchFile(env, folder, true);
  if (!trial.finding.empty()) {
    lines.Say(Verdict::kFault, subject, trial.finding, trial.remedy.empty() ? owner : trial.remedy);
    return false;
  }
  lines.Say(
      Verdict::kOk, subject,
      std::string("beschreibbar, haelt Laufvermerke (") + kRunRecordName + "), Sperren moeglich");
  return true;
}

// A file of personnel data that others than its owner and group can read.
void WarnIfReadableByOthers(platform::Env& env, const std::string& path, const char* what,
                            CheckLines& lines) {
  unsigned mode = 0;
  if (!env.PermissionBits(path.c_str(), mode) || (mode & 004) == 0) return;
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  lines.Say(Verdict::kWarning, std::string(what) + " '" + path + "'",
            std::string("fuer andere lesbar (Modus ") + octal + "), enthaelt Personaldaten",
            "chmod o-r " + path + "; Laeufe mit umask 027 starten (Unit: UMask=0027)");
}

// 4b. BEWDATA.dat itself, where a reader has not taken it yet: it opens for
// appending, and takes a run record (a scratch record, set and removed at
// once). A file that refuses records (append-only, chattr +a) still takes
// the lines, but a run that dies in its commit cannot take its lines back.
void CheckExportFile(platform::Env& env, const std::string& export_path, CheckLines& lines) {
  platform::FileIdentity identity;
  if (!env.IdentifyPath(export_path.c_str(), identity) || !identity.regular) return;
  const std::string subject = "Zieldatei '" + export_path + "'";
  const FileDescriptor fd(env, env.Open(export_path.c_str(), platform::kWrite | platform::kAppend));
  if (!fd.valid()) {
    const bool immutable = errno == EPERM;
    lines.Say(Verdict::kFault, subject, "nicht beschreibbar (" + ErrnoText() + ")",
              immutable ? "die Datei ist unveraenderlich: chattr -i " + export_path
                        : "dem Benutzer des Programms Schreibrecht geben, oder die Datei abholen");
    return;
  }
  constexpr char kName[] = "morvask.check";
  const platform::AttributeStatus set = env.SetAttribute(fd.get(), kName, "1", 1);
  if (set == platform::AttributeStatus::kOk) env.RemoveAttribute(fd.get(), kName);
  if (set == platform::AttributeStatus::kFailed) {
    lines.Say(Verdict::kWarning, subject,
              std::string("nimmt keinen Laufvermerk (") + kRunRecordName + ", " + ErrnoText() +
                  "): die Laeufe gehen, doch ein im Commit abgebrochener Lauf kann seine Zeilen "
                  "nicht zuruecknehmen",
              "ist sie nur anhaengbar (lsattr: a), chattr -a " + export_path);
  } else {
    lines.Say(Verdict::kOk, subject, "beschreibbar, nimmt Laufvermerke");
  }
  WarnIfReadableByOthers(env, export_path, "Zieldatei", lines);
}

// 5. The protocol folder: there and writable; the log, when it is there,
// opens for appending (nothing is appended).
bool CheckProtocolFolder(platform::Env& env, CheckLines& lines) {
  const std::string folder = platform::SplitPath(kProtocolLogPath).folder;
  const std::string subject = "Protokollordner '" + folder + "'";
  const std::string place =
      "der Laufordner muss zwei Ebenen unter dem Ordner mit Velunaris_php/log liegen";
  bool missing = false;
  if (const std::string wrong = FolderMissingOr(env, folder, missing); !wrong.empty()) {
    lines.Say(Verdict::kFault, subject, wrong + "; ohne ihn geht jedes Protokoll verloren",
              missing ? "anlegen (mkdir -p) und dem Benutzer des Programms geben, oder " + place
                      : "Pfad und Rechte pruefen");
    return false;
  }
  if (const FolderTrial trial = TryScratchFile(env, folder, false); !trial.finding.empty()) {
    lines.Say(
        Verdict::kFault, subject, trial.finding + "; das Protokoll ginge verloren",
        trial.remedy.empty() ? "dem Benutzer des Programms Schreibrecht geben" : trial.remedy);
    return false;
  }
  platform::FileIdentity identity;
  if (env.IdentifyPath(kProtocolLogPath, identity)) {
    const int fd =
        identity.regular ? env.Open(kProtocolLogPath, platform::kWrite | platform::kAppend) : -1;
    if (fd < 0) {
      lines.Say(Verdict::kFault, subject,
                std::string("'") + kProtocolLogPath + "' nicht beschreibbar" +
                    (identity.regular ? " (" + ErrnoText() + ")" : ": keine gewoehnliche Datei"),
                "dem Benutzer des Programms Schreibrecht auf das Protokoll geben");
      return false;
    }
    env.Close(fd);
  }
  lines.Say(Verdict::kOk, subject, "vorhanden und beschreibbar");
  if (identity.regular) WarnIfReadableByOthers(env, kProtocolLogPath, "Protokoll", lines);
  return true;
}

// The settings values the batch reads, as DB_Login reads them: a service
// name that does not fit is left out whole.
struct LoginValues {
  std::array<char, 200> user{};
  std::array<char, 200> password{};
  std::array<char, kMaxServiceName + 1> service{};
  ~LoginValues() {
    platform::WipeSecret(user.data(), user.size());
    platform::WipeSecret(password.data(), password.size());
    platform::WipeSecret(service.data(), service.size());
  }
};

template <size_t N>
void TakeValue(std::array<char, N>& to) {
  const size_t length = std::min(strnlen(iniEntry.value.data(), iniEntry.value.size()), N - 1);
  std::memcpy(to.data(), iniEntry.value.data(), length);
  to[length] = '\0';
  platform::WipeSecret(iniEntry.value.data(), iniEntry.value.size());
}

void ReadLoginValues(const std::string& path, LoginValues& values) {
  GetIniValue("", "LOGIN", 0, path.c_str());
  TakeValue(values.user);
  GetIniValue("", "PASS", 0, path.c_str());
  TakeValue(values.password);
  GetIniValue("", "NET8", 0, path.c_str());
  if (strnlen(iniEntry.value.data(), iniEntry.value.size()) <= kMaxServiceName) {
    TakeValue(values.service);
  }
  platform::WipeSecret(iniEntry.value.data(), iniEntry.value.size());
}

std::string StatusText(int32_t status) { return "Status " + std::to_string(status); }

// What a failed login's cause asks of the operator: the finding, and the
// remedy that fits the cause on this backend.
struct LoginAdvice {
  std::string finding;
  std::string remedy;
};

LoginAdvice AdviceFor(LoginFailure cause, std::string_view backend) {
  const bool oracle = backend == "oracle";
  const bool sqlite = backend == "sqlite";
  // Only Oracle counts refused logins towards locking the account.
  const std::string once =
      oracle ? "; nicht wiederholt versuchen: auf Oracle zaehlt jeder Versuch fuer "
               "FAILED_LOGIN_ATTEMPTS"
             : "";
  switch (cause) {
    case LoginFailure::kCredentials:
      return {"Benutzer oder Passwort abgewiesen",
              "LOGIN und PASS pruefen und mit velunaris-ini set berichtigen" + once};
    case LoginFailure::kAccountLocked:
      return {
          "das Konto ist gesperrt",
          "vom DBA entsperren lassen (ALTER USER ... ACCOUNT UNLOCK), dann PASS pruefen" + once};
    case LoginFailure::kServerUnreachable:
      return {"der Datenbankserver antwortet nicht",
              oracle ? "laeuft der Listener (lsnrctl status) und die Datenbank? Dienstname in NET8 "
                       "und tnsnames.ora, Netz und Firewall pruefen"
                     : "laeuft der Server (systemctl status postgresql)? Rechner und Port in NET8, "
                       "Netz und Firewall pruefen"};
    case LoginFailure::kDatabaseMissing:
      if (sqlite) {
        return {"die Datenbankdatei ist nicht zu oeffnen",
                "NET8 nennt die Datei relativ zum Laufordner: Pfad pruefen, und dass der Benutzer "
                "des Programms den Ordner betreten darf"};
      }
      return {oracle ? "der Dienstname ist unbekannt" : "die Datenbank ist dem Server unbekannt",
              oracle ? "NET8, tnsnames.ora und TNS_ADMIN pruefen"
                     : "den Datenbanknamen in NET8 pruefen"};
    case LoginFailure::kDatabaseUnusable:
      return {"die Datenbankdatei ist nicht nutzbar",
              "die Datei pruefen, und dass der Benutzer des Programms sie und ihren Ordner lesen "
              "und schreiben darf (SQLite legt dort -wal und -shm an)"};
    case LoginFailure::kDiskFull:
      return {"kein Platz fuer die Datenbank", "Platz auf dem Datentraeger der Datenbank schaffen"};
    case LoginFailure::kBusy:
      return {"ein anderer Prozess belegt die Datenbank",
              "spaeter erneut pruefen; haelt ein Prozess sie dauernd, ihn finden und beenden"};
    case LoginFailure::kOther: break;
  }
  return {"gescheitert",
          "Benutzer, Passwort und NET8 pruefen und mit velunaris-ini set "
          "berichtigen (docs/status-codes.md nennt den Status)" +
              once};
}

}  // namespace

// 2. The login, tried exactly once: a server that counts failed logins
// (Oracle's FAILED_LOGIN_ATTEMPTS) must not lock the account over a check.
bool CheckLogin(platform::Env& env, const std::string& settings_path, CheckLines& lines) {
  LoginValues values;
  ReadLoginValues(settings_path, values);
  const std::string subject =
      std::string("Anmeldung als '") + values.user.data() + "' an '" + values.service.data() + "'";
  const int32_t status =
      SQL_Connect(values.user.data(), values.password.data(), values.service.data(), kSchemaName);
  if (status == 0) {
    lines.Say(Verdict::kOk, subject, "erfolgreich (ein Versuch)");
    // SQLite's NET8 names the database file, relative to the run folder.
    if (std::string_view(SqlBackendName()) == "sqlite") {
      WarnIfReadableByOthers(env, values.service.data(), "Datenbank", lines);
    }
    return true;
  }
  if (SQL_Connected()) {
    lines.Say(Verdict::kOk, subject, "erfolgreich (ein Versuch)");
    lines.Say(Verdict::kFault, std::string("Schema ") + kSchemaName + " und Tabelle " + kTable,
              "nicht erreichbar (" + StatusText(status) + ")",
              "Tabelle anlegen (sql/) und dem Benutzer Zugriff geben (docs/status-codes.md)");
    return false;
  }
  const LoginAdvice advice = AdviceFor(SQL_LoginFailureOf(status), SqlBackendName());
  lines.Say(Verdict::kFault, subject,
            "gescheitert (" + StatusText(status) + "); " +
                (advice.finding == "gescheitert" ? "" : advice.finding + "; ") +
                "es wurde genau ein Versuch gemacht",
            advice.remedy);
  return false;
}

namespace {

// 6. The server's release, where the backend's behaviour depends on it.
void CheckServerRelease(CheckLines& lines) {
  ServerRelease release;
  const int32_t status = SQL_ServerRelease(release);
  if (status == kSqlErrUnknownStatement) return;  // nothing depends on it here
  const std::string subject = "Server-Release";
  if (status != 0) {
    lines.Say(Verdict::kWarning, subject, "nicht erfragbar (" + StatusText(status) + ")",
              "ein Lauf erkennt einen Server vor 12.1 an seiner ersten Markierung");
    return;
  }
  const std::string text = release.banner + " (" + std::to_string(release.major) + "." +
                           std::to_string(release.minor) + ")";
  if (release.row_counts) {
    lines.Say(Verdict::kOk, subject,
              text + ": Markierungen unterwegs erhalten ihre Zeilenzahl (12.1 oder neuer)");
  } else {
    lines.Say(Verdict::kNote, subject,
              text +
                  ": vor 12.1 ohne Zeilenzahl je Markierung, die Markierungen gehen einzeln; "
                  "kein Fehler, nur langsamer",
              "MORVASK_MARK_WINDOW=1 spart den ersten Versuch (docs/oracle.md)");
  }
}

// 7. What the cursor and the purge read, by the server's plan: a statement
// that no index serves reads the whole table on every run, also when there
// is nothing to hand over, and its cost grows with the table.
void CheckPlans(CheckLines& lines) {
  const struct {
    const char* subject;
    int32_t (*ask)(StatementPlan&);
  } statements[] = {{"Zugriff des Buchungscursors", SQL_CursorPlan},
                    {"Zugriff beim Loeschen alter Buchungen", SQL_PurgePlan}};
  for (const auto& statement : statements) {
    StatementPlan plan;
    const int32_t status = statement.ask(plan);
    if (status == kSqlErrUnknownStatement) return;  // the backend cannot ask its server
    if (status != 0) {
      lines.Say(Verdict::kNote, statement.subject,
                "Ausfuehrungsplan nicht erfragbar (" + StatusText(status) + ")",
                "die Indizes der Tabelle mit der Installationsanleitung vergleichen "
                "(docs/oracle.md, docs/postgresql.md, docs/sqlite.md)");
    } else if (plan.whole_table) {
      lines.Say(Verdict::kNote, statement.subject,
                "liest bei jedem Lauf die ganze Tabelle (" + std::to_string(plan.table_rows) +
                    " Zeilen), auch wenn nichts zu uebergeben ist",
                "Index anlegen: " + plan.serving_index);
    } else {
      lines.Say(Verdict::kOk, statement.subject,
                "liest nicht die ganze Tabelle (" + plan.access + ")");
    }
  }
}

// 8. The backlog, as information: the bookings a run would hand over now,
// and the oldest's booking time (BewDtm), which monitoring watches as well.
void CheckBacklog(CheckLines& lines) {
  PendingBacklog backlog;
  const int32_t status = SQL_PendingBacklog(backlog);
  if (status == kSqlErrUnknownStatement) return;  // the backend cannot ask its server
  if (status != 0) {
    lines.Say(Verdict::kNote, "Rueckstand",
              "offene Buchungen nicht zaehlbar (" + StatusText(status) + ")");
    return;
  }
  std::string finding = backlog.bookings == 0 ? "keine offene Buchung"
                        : backlog.bookings == 1
                            ? "1 offene Buchung"
                            : std::to_string(backlog.bookings) + " offene Buchungen";
  if (backlog.bookings > 0 && backlog.oldest.size() == 14) {
    const std::string& d = backlog.oldest;
    finding += ", die aelteste vom " + d.substr(6, 2) + "." + d.substr(4, 2) + "." +
               d.substr(0, 4) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) + ":" +
               d.substr(12, 2);
  }
  lines.Say(Verdict::kOk, "Rueckstand", finding);
}

// 9. The question the next run asks of a run that died in its commit, asked
// of this session's own open transaction, which must be "in progress". A
// backend without such a question (its witness is read from the rows a run
// marked, which this check does not mark) has no line.
void CheckOutcomeQuestion(CheckLines& lines) {
  const std::string subject = "Ausgang eines im Commit abgebrochenen Laufs";
  std::string witness;
  if (SQL_CommitWitness(witness) != 0 || witness.empty()) return;
  CommitFate fate = CommitFate::kUnknown;
  const int32_t status = SQL_AskCommitWitness(witness, fate);
  if (status != 0) {
    const char* grant = SQL_WitnessQuestionGrant(status);
    lines.Say(Verdict::kWarning, subject,
              "nicht abfragbar (" + StatusText(status) +
                  "); stirbt ein Lauf in seinem Commit, bleiben seine Zeilen ungewiss in der "
                  "Zieldatei und koennen doppelt ankommen",
              grant != nullptr ? std::string(grant) : "docs/reliability.md, docs/status-codes.md");
    return;
  }
  if (fate != CommitFate::kInProgress) {
    lines.Say(Verdict::kWarning, subject,
              "die Frage nach der eigenen offenen Transaktion antwortet nicht \"laeuft noch\"",
              "melden: docs/reliability.md");
    return;
  }
  lines.Say(Verdict::kOk, subject, "abfragbar");
}

// 3. The table and the privileges of a run: the booking cursor opens and
// reads at most one row, the mark and the purge run on no row. Nothing is
// committed: the session ends with a rollback.
bool CheckTable(CheckLines& lines) {
  bool sound = true;
  const std::string grants = "dem Benutzer des Programms SELECT, UPDATE und DELETE auf " +
                             std::string(kTable) + " geben (docs/oracle.md, docs/postgresql.md)";
  if (const int32_t open = SQL_OpenBew(); open != 0) {
    lines.Say(Verdict::kFault, std::string("Tabelle ") + kTable,
              "Buchungen nicht lesbar, der Cursor oeffnet nicht (" + StatusText(open) + ")",
              "Tabelle anlegen (sql/) und " + grants);
    sound = false;
  } else {
    BewRecord booking;
    const int32_t fetch = SQL_FetchBew(booking);
    SQL_CloseBew();
    if (fetch != 0 && fetch != kSqlNotFound) {
      lines.Say(Verdict::kFault, std::string("Tabelle ") + kTable,
                "Lesen scheitert (" + StatusText(fetch) + ")", grants);
      sound = false;
    } else {
      lines.Say(Verdict::kOk, std::string("Tabelle ") + kTable,
                fetch == 0 ? "Buchungen lesbar (eine offene Buchung gelesen)"
                           : "Buchungen lesbar (keine offene Buchung)");
    }
  }
  const struct {
    const char* subject;
    int32_t (*run)(int32_t&);
  } changes[] = {{"Markieren (UPDATE BewUkz, BewUdt)", SQL_CheckMark},
                 {"Loeschen alter Buchungen (DELETE)", SQL_CheckPurge}};
  for (const auto& change : changes) {
    int32_t rows = 0;
    const int32_t status = change.run(rows);
    if (status != 0) {
      lines.Say(Verdict::kFault, change.subject, "nicht erlaubt (" + StatusText(status) + ")",
                grants);
      sound = false;
    } else if (rows != 0) {
      lines.Say(Verdict::kFault, change.subject,
                "traf " + std::to_string(rows) + " Zeilen, die Pruefung wird zurueckgerollt",
                "melden: die Pruefanweisung darf keine Zeile treffen");
      sound = false;
    } else {
      lines.Say(Verdict::kOk, change.subject, "erlaubt (ohne eine Zeile zu aendern)");
    }
  }
  if (sound) {
    CheckPlans(lines);
    CheckBacklog(lines);
    // Last: on PostgreSQL a refused question ends the transaction's use.
    CheckOutcomeQuestion(lines);
  }
  SQL_EndWithoutCommit();
  lines.Say(Verdict::kOk, "Datenbank", "Sitzung mit Rollback beendet, nichts festgeschrieben");
  return sound;
}

}  // namespace

int RunInstallCheck(int argc, char** argv, platform::Env& env) {
  if (argc > 1 && IsProbeOption(argv[1])) return RunProbeCheck(argc, argv, env);
  CommandLine line;
  if (!ParseCommandLine(argc, argv, line)) {
    PrintCheckUsage();
    return kCheckUsage;
  }
  // The login reads the settings through the batch's lookup.
  const SettingsEnvScope settings_env(env);
  CheckLines lines;
  const bool settings = CheckSettings(env, line.settings_path, lines);
  if (CheckTargetFolder(env, line.export_path, lines))
    CheckExportFile(env, line.export_path, lines);
  CheckProtocolFolder(env, lines);
  const bool client = CheckDatabaseClient(lines);
  if (settings && client && CheckLogin(env, line.settings_path, lines)) {
    CheckServerRelease(lines);
    CheckTable(lines);
  } else {
    SQL_EndWithoutCommit();
  }
  return lines.Failed() ? kCheckFailed : kCheckOk;
}
