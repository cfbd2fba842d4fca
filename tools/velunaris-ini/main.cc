// velunaris-ini: the operator's tool for the batch's settings file. It writes
// values in the cipher text the batch decrypts, and reads and checks them with
// the batch's own lookup code.
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Prompt.h"
#include "SettingsFile.h"
#include "base/Platform.h"
#include "settings/Cipher.h"
#include "settings/IniFile.h"
#include "settings/IniRecord.h"
#include "settings/ServiceName.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;  // check found faults; get found no record
constexpr int kExitUsage = 2;   // wrong arguments or an unusable value
constexpr int kExitFile = 3;    // the file cannot be read or written

// Whole blocks whose text still fits a value field of 200 characters.
constexpr std::size_t kMaxPlainBytes = kIniFieldChars / 16 * 8;
// The keys the batch reads. Their order also gives NumberFor's fixed numbers 1 to 3 and the order
// in which Check reports them.
constexpr std::array<std::string_view, 3> kBatchKeys = {"LOGIN", "PASS", "NET8"};

const char kUsage[] =
    "Aufruf:\n"
    "  velunaris-ini encrypt WERT          gibt WERT verschluesselt aus (Hex-Text)\n"
    "  velunaris-ini set DATEI SCHLUESSEL [WERT]\n"
    "                                      setzt den Datensatz fuer SCHLUESSEL; ohne WERT\n"
    "                                      wird er ohne Echo am Terminal abgefragt oder,\n"
    "                                      ist die Standardeingabe kein Terminal, ihrer\n"
    "                                      ersten Zeile entnommen (ohne Zeilenende)\n"
    "  velunaris-ini set --stdin DATEI SCHLUESSEL\n"
    "                                      nimmt den Wert stets aus der ersten Zeile der\n"
    "                                      Standardeingabe, z.B. < datei oder aus einer Pipe\n"
    "  velunaris-ini get DATEI SCHLUESSEL  gibt den entschluesselten Wert aus, den das\n"
    "                                      Programm fuer SCHLUESSEL liest\n"
    "  velunaris-ini check DATEI           prueft die Datensaetze fuer LOGIN, PASS und NET8\n"
    "  velunaris-ini --help                diese Hilfe\n"
    "Rueckgabewerte: 0 in Ordnung, 1 Pruefung fehlgeschlagen oder Schluessel fehlt,\n"
    "  2 falscher Aufruf oder ungueltiger Wert, 3 Datei nicht les- oder schreibbar.\n"
    "\n"
    "Die gespeicherten Werte sind mit einem Schluessel verschleiert, den jede Kopie\n"
    "des Programms enthaelt, nicht durch ihn geschuetzt: wer die Datei lesen kann,\n"
    "kann das Passwort lesen. Schutz bieten allein die Dateirechte: die Datei gehoert\n"
#ifdef _WIN32
    "dem Benutzer, unter dem das Programm laeuft, und nur er darf sie lesen, zum\n"
    "Beispiel: icacls Velunaris.ini /inheritance:r /grant:r \"%USERNAME%:F\"\n"
    "(siehe docs/windows.md).\n"
#else
    "dem Benutzer, unter dem das Programm laeuft, mit Modus 0600 (check warnt, wenn\n"
    "Gruppe oder andere sie lesen koennen).\n"
#endif
    "Ein Passwort gehoert nicht als WERT auf die Befehlszeile (die Prozessliste und\n"
    "die Shell-Historie zeigen sie): am Terminal ohne WERT eingeben, in Skripten ueber\n"
    "die Standardeingabe (set --stdin).\n";

// For wrong calls the text goes to stderr; --help prints the same text to stdout instead.
int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "velunaris-ini: %s\n", message.c_str());
  return code;
}

// Wipes a string that held a secret before it is released.
struct SecretString {
  std::string text;
  // Wipes the current bytes of text when the holder leaves scope, so every early return in Set,
  // TakeValue and CheckKey still wipes them.
  ~SecretString() { platform::WipeSecret(text.data(), text.size()); }
};

std::optional<std::string> ValueProblem(std::string_view key, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) return "Der Wert darf kein NUL-Zeichen enthalten";
  // kMaxPlainBytes counts whole 8-byte blocks whose 16 hex characters fit a value field. With 200
  // characters: 200 / 16 = 12 blocks, and 12 * 8 = 96 bytes.
  if (value.size() > kMaxPlainBytes) {
    return "Der Wert ist zu lang: hoechstens " + std::to_string(kMaxPlainBytes) + " Bytes";
  }
  // The service name limit applies only to NET8 and counts bytes, so a character outside ASCII
  // uses several of them.
  if (key == "NET8" && value.size() > kMaxServiceName) {
    return "Der Dienstname (NET8) ist zu lang: hoechstens " + std::to_string(kMaxServiceName) +
           " Bytes (Zeichen ausserhalb von ASCII zaehlen mehrfach)";
  }
  return std::nullopt;
}

std::optional<std::string> KeyProblem(std::string_view key) {
  if (key.empty()) return "Der Schluessel darf nicht leer sein";
  if (key.size() > kIniFieldChars) return "Der Schluessel ist laenger als 200 Zeichen";
  // A ';' would be read as a field separator in the record's second line, and a line break would
  // cut the record into more lines.
  if (key.find_first_of(";\r\n") != std::string_view::npos) {
    return "Der Schluessel darf weder ';' noch Zeilenumbrueche enthalten";
  }
  return std::nullopt;
}

std::string Encrypt(std::string_view plain) {
  // Zero-filled and one longer than a value field, so the string built from it stops at the first
  // NUL.
  std::array<char, kIniFieldChars + 1> text{};
  EncryptValue(plain, text, kCipherKeyText);
  return std::string(text.data());
}

// The plain bytes of a value as the batch deciphers them, padding included.
std::string DecryptAll(std::string_view hex) {
  const std::string text(hex);
  std::vector<char> plain(text.size() + 1);
  DecryptValue(text.c_str(), plain.data(), kCipherKeyText);
  // Keeps 8 plain bytes per full 16-character block, padding included. For example, 40 hex
  // characters give 2 blocks and 16 bytes; the incomplete tail is dropped.
  std::string result(plain.data(), text.size() / 16 * 8);
  // The buffer held the plain value, so it is wiped before it is freed.
  platform::WipeSecret(plain.data(), plain.size());
  return result;
}

std::optional<std::string> HexProblem(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Only upper-case hex digits pass; the position in the message counts from 1.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) continue;
    const std::string where = "Zeichen " + std::to_string(i + 1);
    if (c >= 'a' && c <= 'f') return where + " ist ein Kleinbuchstabe; erlaubt sind 0-9 und A-F";
    return where + " ist keine Hex-Ziffer; erlaubt sind 0-9 und A-F";
  }
  // Each 8-byte block is 16 hex characters, so any other length leaves a partial block.
  if (value.size() % 16 != 0) {
    return "Laenge " + std::to_string(value.size()) +
           " ist kein Vielfaches von 16: der letzte Block ist unvollstaendig";
  }
  return std::nullopt;
}

std::string Describe(const IniRecordFields& fields) {
  std::string text = "Abschnitt \"" + std::string(fields.section) + "\", ";
  // A record without a number says so instead of showing the number field.
  text += fields.has_number ? "Nummer " + std::to_string(fields.number) : "ohne Nummer";
  return text + ", Schluessel \"" + std::string(fields.key) + "\"";
}

// ---- set ----------------------------------------------------------------

int32_t NumberFor(std::string_view key, const ParsedSettings& parsed,
                  std::optional<std::size_t> own) {
  // An existing record keeps its own usable number unless it is 0; check names number 0 as a way a
  // record can cover other keys.
  if (own) {
    const IniRecordFields& fields = parsed.file().records[*own].fields;
    if (fields.within_limits && fields.has_number && fields.number != 0) return fields.number;
  }
  // Batch keys take their fixed place: LOGIN 1, PASS 2, NET8 3.
  for (std::size_t i = 0; i < kBatchKeys.size(); ++i) {
    if (key == kBatchKeys[i]) return static_cast<int32_t>(i + 1);
  }
  // Any other key gets one more than the highest usable number, which is at least 3. For example,
  // records numbered 1, 2 and 7 give 8; at INT32_MAX the count restarts at 1.
  int32_t highest = static_cast<int32_t>(kBatchKeys.size());
  for (const SettingsRecord& record : parsed.file().records) {
    if (record.fields.within_limits && record.fields.number > highest)
      highest = record.fields.number;
  }
  return highest < INT32_MAX ? highest + 1 : 1;
}

bool SameFields(const IniRecordFields& a, const IniRecordFields& b) {
  // within_limits is compared too, so a record the lookup would skip after the edit counts as
  // changed.
  return a.section == b.section && a.key == b.key && a.value == b.value && a.number == b.number &&
         a.has_number == b.has_number && a.within_limits == b.within_limits;
}

// Whether after holds the records of before, with the record at index changed
// to the expected one (or added at the end), and nothing else changed.
bool OnlyRecordChanged(const ParsedSettings& before, const ParsedSettings& after, std::size_t index,
                       const IniRecordFields& expected) {
  const auto& old = before.file().records;
  const auto& now = after.file().records;
  const bool added = index == old.size();
  // An appended record, whose index equals the old count, must add exactly one record; a
  // replacement must keep the count.
  if (now.size() != old.size() + (added ? 1 : 0)) return false;
  // A changed leftover line would mean the lines were paired differently.
  if (before.file().orphan_line != after.file().orphan_line) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (i == index) {
      if (!SameFields(now[i].fields, expected)) return false;
    } else if (!SameFields(now[i].fields, old[i].fields)) {
      return false;
    }
  }
  return true;
}

// Where set takes its value from.
enum class ValueSource { kArgument, kAsk, kStandardInput };

constexpr char kUseStandardInput[] =
    "; den Wert bitte ueber die Standardeingabe uebergeben, z.B. "
    "velunaris-ini set --stdin DATEI SCHLUESSEL < wertdatei";

// The value to set, from where source says: kExitOk, else the exit code
// after its message.
int TakeValue(std::string_view key, ValueSource source, const char* value_arg,
              SecretString& value) {
  // Asking needs a terminal; without one, the value comes from the first line of standard input,
  // as with --stdin.
  if (source == ValueSource::kAsk && !InputIsTerminal()) source = ValueSource::kStandardInput;
  std::string error;
  if (source == ValueSource::kArgument) {
    value.text = value_arg;
  } else if (source == ValueSource::kStandardInput) {
    // The read itself caps the value at kMaxPlainBytes.
    if (!ReadValueLine(stdin, kMaxPlainBytes, value.text, error)) return Fail(kExitUsage, error);
  } else {
    // The repeated entry is wiped on return like the first.
    SecretString again;
    const std::string prompt = "Wert fuer " + std::string(key) + ": ";
    if (!ReadHidden(prompt.c_str(), kMaxPlainBytes, value.text, error)) {
      // Only a failure at the first prompt points to standard input as the way to pass the value.
      return Fail(kExitUsage, error + kUseStandardInput);
    }
    if (!ReadHidden("Wert wiederholen: ", kMaxPlainBytes, again.text, error))
      return Fail(kExitUsage, error);
    if (value.text != again.text)
      return Fail(kExitUsage, "Die beiden Eingaben stimmen nicht ueberein");
  }
  return kExitOk;
}

// Line ends follow the replaced record, else the file's first line.
std::string LineEndFor(const SettingsFile& file, std::optional<std::size_t> own) {
  bool crlf = false;
  if (own) {
    // The ending of the replaced record's second line is taken, since the new record's last line
    // end takes its place.
    crlf = file.lines[file.records[*own].first_line + 1].crlf;
  } else if (!file.lines.empty()) {
    // A file with no lines yet gets LF.
    crlf = file.lines.front().crlf;
  }
  return crlf ? "\r\n" : "\n";
}

// The file's bytes with record in place of record own, or appended.
std::string WithRecord(const std::string& bytes, const SettingsFile& file,
                       std::optional<std::size_t> own, const std::string& record,
                       const std::string& eol) {
  if (own) {
    const SettingsRecord& old = file.records[*own];
    // Cuts from the start of the first line to the end of the second line's line end, so the new
    // record, which carries its own line ends, replaces exactly those bytes.
    return bytes.substr(0, file.lines[old.first_line].begin) + record +
           bytes.substr(file.lines[old.first_line + 1].end);
  }
  std::string updated = bytes;
  // A last line without a line end gets one first, so the appended record starts on its own line;
  // an empty file gets none.
  if (!updated.empty() && updated.back() != '\n') updated += eol;
  return updated + record;
}

int Set(platform::Env& env, const std::string& path, std::string_view key, ValueSource source,
        const char* value_arg) {
  if (auto problem = KeyProblem(key)) return Fail(kExitUsage, *problem);

  SecretString value;
  if (int taken = TakeValue(key, source, value_arg, value); taken != kExitOk) return taken;
  if (auto problem = ValueProblem(key, value.text)) return Fail(kExitUsage, *problem);

  std::string bytes;
  std::string error;
  // A missing file comes back as kMissing with empty bytes, so set creates it holding this one
  // record.
  if (ReadSettingsFile(env, path, bytes, error) == ReadResult::kFailed)
    return Fail(kExitFile, error);
  const ParsedSettings before(bytes);
  const SettingsFile& file = before.file();
  // Set replaces the record that owns key, not the one that answers it. A covering record
  // elsewhere is left alone and reported after writing.
  const std::optional<std::size_t> own = before.Owning(key);
  // Appending after an unpaired last line would pair that line with the new first line; replacing
  // in place keeps the pairing.
  if (!own && file.orphan_line) {
    return Fail(kExitFile,
                "Die letzte Zeile von '" + path +
                    "' hat keine zweite Zeile; ein angehaengter Datensatz wuerde falsch gepaart. "
                    "Bitte die Datei zuerst berichtigen.");
  }

  const std::string eol = LineEndFor(file, own);
  const int32_t number = NumberFor(key, before, own);
  const std::string hex = Encrypt(value.text);
  const std::string first_line = ";DB;";
  // For number 5 and key MAIL this gives "5;MAIL;" followed by the hex text, under a first line of
  // ";DB;".
  const std::string second_line = std::to_string(number) + ";" + std::string(key) + ";" + hex;
  // The line plus one more character must fit the second-line limit the parser reads with.
  if (second_line.size() + 1 > kIniSecondLineChars) {
    return Fail(kExitUsage, "Schluessel und Wert ergeben eine zu lange Zeile");
  }
  const std::string record = first_line + eol + second_line + eol;

  const std::size_t index = own ? *own : file.records.size();
  const std::string updated = WithRecord(bytes, file, own, record, eol);

  // The new bytes are parsed again, before anything is written, to show that the lookup would see
  // only the intended change.
  const ParsedSettings after(updated);
  IniRecordFields expected;
  expected.section = "DB";
  expected.key = key;
  expected.value = hex;
  expected.number = number;
  expected.has_number = true;
  if (!OnlyRecordChanged(before, after, index, expected)) {
    return Fail(kExitFile,
                "Die Datei '" + path +
                    "' laesst sich nicht aendern, ohne andere Datensaetze zu verschieben; "
                    "bitte von Hand berichtigen (velunaris-ini check zeigt den Aufbau).");
  }
  // Written only after the check above passed.
  if (!ReplaceSettingsFile(env, path, updated, error)) return Fail(kExitFile, error);

  std::printf("%s: Datensatz %s %s.\n", std::string(key).c_str(),
              own ? "ersetzt in" : "angefuegt als", after.LinesOf(index).c_str());
  const std::optional<std::size_t> answering = after.Answering(key);
  // An earlier, different record still answers key, so the batch would not read the new value.
  if (answering && *answering != index) {
    std::fprintf(
        stderr,
        "velunaris-ini: Warnung: das Programm liest %s dennoch aus dem frueheren Datensatz %s "
        "(%s), der ihn verdeckt.\n",
        std::string(key).c_str(), after.LinesOf(*answering).c_str(),
        Describe(after.file().records[*answering].fields).c_str());
  }
  return kExitOk;
}

// ---- get ----------------------------------------------------------------

// Reads the settings file that get and check look at: kExitOk, or the exit
// code of a file that is missing or cannot be read.
int ReadExisting(platform::Env& env, const std::string& path, std::string& bytes) {
  std::string error;
  const ReadResult read = ReadSettingsFile(env, path, bytes, error);
  // Unlike set, get and check treat a missing file as an error.
  if (read == ReadResult::kMissing) return Fail(kExitFile, "Datei nicht gefunden: '" + path + "'");
  if (read == ReadResult::kFailed) return Fail(kExitFile, error);
  return kExitOk;
}

// The value as the batch's lookup gives it, read through the Env the lookup
// was given.
int Get(platform::Env& env, const std::string& path, std::string_view key) {
  std::string bytes;
  if (const int failed = ReadExisting(env, path, bytes); failed != kExitOk) return failed;
  const ParsedSettings parsed(std::move(bytes));
  const std::optional<std::size_t> answering = parsed.Answering(key);
  if (!answering) {
    return Fail(kExitFaults, "Kein Datensatz liefert " + std::string(key) + " in '" + path + "'");
  }
  // Also true when no record is named key at all, so the hint then shows where the value comes
  // from.
  if (answering != parsed.Owning(key)) {
    std::fprintf(stderr, "velunaris-ini: Hinweis: der Wert stammt aus Datensatz %s (%s).\n",
                 parsed.LinesOf(*answering).c_str(),
                 Describe(parsed.file().records[*answering].fields).c_str());
  }

  const std::string wanted(key);
  // The value comes from the batch's own GetIniValue, with an empty section and number 0 as in
  // Answering, reading path through the Env set in main; the result lands in iniEntry.
  GetIniValue("", wanted.c_str(), 0, path.c_str());
  const char* value = iniEntry.value.data();
  std::fwrite(value, 1, std::strlen(value), stdout);
  std::fputc('\n', stdout);
  // The printed secret is wiped from iniEntry before returning.
  platform::WipeSecret(iniEntry.value.data(), iniEntry.value.size());
  return kExitOk;
}

// ---- check --------------------------------------------------------------

bool CheckKey(const ParsedSettings& parsed, std::string_view key) {
  const auto& records = parsed.file().records;
  const std::optional<std::size_t> answering = parsed.Answering(key);
  const std::optional<std::size_t> own = parsed.Owning(key);
  std::vector<std::string> faults;
  std::vector<std::string> notes;

  std::printf("%s\n", std::string(key).c_str());
  // A record named key that is not within limits is reported as skipped even when another record
  // answers.
  if (own && !records[*own].fields.within_limits) {
    faults.push_back("Der Datensatz fuer " + std::string(key) + " in " + parsed.LinesOf(*own) +
                     " wird uebergangen: ein Feld ist zu lang oder die Nummer ungueltig.");
  }
  if (!answering) {
    faults.push_back("Kein Datensatz liefert " + std::string(key) + ".");
  } else {
    const IniRecordFields& fields = records[*answering].fields;
    std::printf("  liefert: Datensatz %s (%s)\n", parsed.LinesOf(*answering).c_str(),
                Describe(fields).c_str());
    // A record for another key answers here; why lists which of an empty section and number 0
    // apply.
    if (fields.key != key) {
      std::string why;
      if (fields.section.empty()) why = "leerer Abschnitt";
      if (fields.has_number && fields.number == 0) why += why.empty() ? "Nummer 0" : ", Nummer 0";
      std::string fault = "Dieser Datensatz (" + why + ") verdeckt ";
      fault += own ? "den Datensatz fuer " + std::string(key) + " in " + parsed.LinesOf(*own) + "."
                   : "einen fehlenden Datensatz fuer " + std::string(key) + ".";
      faults.push_back(fault);
    }
    if (auto problem = HexProblem(fields.value)) {
      faults.push_back("Wert nicht wohlgeformt: " + *problem + ".");
    } else {
      const std::size_t blocks = fields.value.size() / 16;
      std::printf("  Wert: %zu Hex-Zeichen, %zu %s, wohlgeformt\n", fields.value.size(), blocks,
                  blocks == 1 ? "ganzer Block" : "ganze Bloecke");
    }
    // Decrypted even when the hex is malformed, so the padding and length are still judged.
    SecretString plain{DecryptAll(fields.value)};
    // strlen stops at the first NUL: the value ends there, and the rest is expected to be NUL
    // padding.
    const std::size_t length = std::strlen(plain.text.c_str());
    // For example, "abc" followed by five 0 bytes passes, while any nonzero byte after the first
    // NUL gives the note.
    if (plain.text.find_first_not_of('\0', length) != std::string::npos) {
      notes.push_back(
          "Nach dem Ende des Werts folgen Fuellbytes ungleich 0: "
          "falscher Schluessel oder beschaedigter Wert?");
    }
    if (length == 0) notes.push_back("Der entschluesselte Wert ist leer.");
    if (key == "NET8") {
      if (length > kMaxServiceName) {
        faults.push_back("Der Dienstname hat " + std::to_string(length) +
                         " Bytes, erlaubt sind hoechstens " + std::to_string(kMaxServiceName) +
                         ".");
      } else {
        std::printf("  Dienstname: \"%s\" (%zu von hoechstens %zu Bytes)\n", plain.text.c_str(),
                    length, kMaxServiceName);
      }
    }
  }
  // Notes come before faults; only faults decide the result.
  for (const std::string& note : notes) std::printf("  Hinweis: %s\n", note.c_str());
  for (const std::string& fault : faults) std::printf("  FEHLER: %s\n", fault.c_str());
  std::printf("  Ergebnis: %s\n", faults.empty() ? "in Ordnung" : "fehlerhaft");
  return faults.empty();
}

// The values are only obfuscated, so the file's mode is their protection:
// a file that group or others can read is named, without failing the check.
// (Windows keeps no such mode: the file's ACL decides, and is not judged.)
void WarnIfReadableByOthers(platform::Env& env, const std::string& path) {
  // Octal permission bits for group read and others read.
  constexpr unsigned kGroupRead = 040, kOthersRead = 004;
  unsigned mode = 0;
  // If the mode cannot be read, no warning is given.
  if (!env.PermissionBits(path.c_str(), mode)) return;
  // 0600 passes; 0640 names the group, 0604 others, and 0644 both.
  if ((mode & (kGroupRead | kOthersRead)) == 0) return;
  std::fprintf(
      stderr,
      "velunaris-ini: Warnung: '%s' ist fuer %s lesbar (Modus %04o).\n"
      "  Die Werte sind nur verschleiert, nicht geschuetzt: wer die Datei lesen kann, kann das\n"
      "  Passwort lesen. Abhilfe: chmod 600 '%s', Eigentuemer der Benutzer des Programms.\n",
      path.c_str(),
      (mode & kGroupRead) && (mode & kOthersRead) ? "Gruppe und andere"
      : (mode & kGroupRead)                       ? "die Gruppe"
                                                  : "andere",
      mode, path.c_str());
}

int Check(platform::Env& env, const std::string& path) {
  std::string bytes;
  if (const int failed = ReadExisting(env, path, bytes); failed != kExitOk) return failed;
  const ParsedSettings parsed(std::move(bytes));
  // The warning goes to stderr before the report, and it never changes the exit code.
  WarnIfReadableByOthers(env, path);

  std::printf("Pruefe %s: %zu Zeilen, %zu Datensaetze\n", path.c_str(), parsed.file().lines.size(),
              parsed.file().records.size());
  if (parsed.file().orphan_line) {
    std::printf("Hinweis: die letzte Zeile hat keine zweite Zeile und wird nicht gelesen.\n");
  }
  bool sound = true;
  // CheckKey is called first so every key is checked and printed even after an earlier fault.
  for (std::string_view key : kBatchKeys) sound = CheckKey(parsed, key) && sound;
  std::printf("%s\n", sound ? "Alle drei Eintraege sind in Ordnung." : "Die Datei ist fehlerhaft.");
  return sound ? kExitOk : kExitFaults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  // Help only when no further argument follows.
  if ((command == "--help" || command == "-h" || command == "help") && argc == 2) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  // encrypt needs no file and runs before any Env is set up.
  if (command == "encrypt" && argc == 3) {
    const std::string_view value = argv[2];
    if (auto problem = ValueProblem("", value)) return Fail(kExitUsage, *problem);
    std::printf("%s\n", Encrypt(value).c_str());
    return kExitOk;
  }
  // The settings file is the operator's own, on the system's file system.
  platform::Env& env = platform::DefaultEnv();
  // Hands env to the batch's settings lookup, which GetIniValue in Get reads through.
  SetSettingsEnv(&env);
  // Tested before plain set with five arguments, which would otherwise take "--stdin" as the file.
  if (command == "set" && argc == 5 && std::string_view(argv[2]) == "--stdin") {
    return Set(env, argv[3], argv[4], ValueSource::kStandardInput, nullptr);
  }
  if (command == "set" && argc == 4) return Set(env, argv[2], argv[3], ValueSource::kAsk, nullptr);
  if (command == "set" && argc == 5) {
    return Set(env, argv[2], argv[3], ValueSource::kArgument, argv[4]);
  }
  if (command == "get" && argc == 4) return Get(env, argv[2], argv[3]);
  if (command == "check" && argc == 3) return Check(env, argv[2]);
  // Any other command or argument count ends here with exit code 2.
  std::fprintf(stderr, "velunaris-ini: unbekannter Befehl oder falsche Zahl von Argumenten\n");
  return Usage();
}
