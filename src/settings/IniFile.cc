// The settings lookup.
//
// Where the file breaks its own format, the lookup decides as follows; none of
// these cases can write outside the fields of iniEntry, and a record that
// breaks the limits is never taken:
// - A second line without any semicolon has an empty key, its whole text is the
//   value, and it has no number field: a request by number never selects it
//   (a request by section or key still can).
// - A second line without a line feed (the last line of a file without a final
//   line end, or the first 399 characters of a longer line) ends its value where
//   the read ended. The rest of a longer line is read as the next line.
// - A number field of more than 11 characters, a number outside the signed
//   32-bit range, or a section, key or value of more than 200 characters make
//   the record unselectable: it is passed over as if it answered no request,
//   rather than being cut into something that might be taken for a real value.
#include "settings/IniFile.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/ByteReader.h"
#include "base/FileDescriptor.h"
#include "base/Platform.h"
#include "settings/Cipher.h"
#include "settings/IniRecord.h"

IniEntry iniEntry{};

namespace {

constinit platform::Env* settings_env = nullptr;

// Text mode, as the file was always read: on Windows a line may end in CR LF.
constexpr int kSettingsOpen = platform::kRead | platform::kText;

template <std::size_t N>
void Store(std::array<char, N>& field, std::string_view text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::fill(std::copy_n(text.begin(), length, field.begin()), field.end(), '\0');
}

// All bytes, not only the first: the value may have held a password.
void Clear(IniEntry& entry) {
  entry.number = 0;
  entry.section.fill('\0');
  entry.key.fill('\0');
  platform::WipeSecret(entry.value.data(), entry.value.size());
}

void DecryptEntryValue(IniEntry& entry) {
  std::array<char, kIniFieldChars + 1> plain;  // L + 1 bytes for the longest value
  DecryptValue(entry.value.data(), plain.data(), kCipherKeyText);
  Store(entry.value, std::string_view(plain.data()));
  platform::WipeSecret(plain.data(), plain.size());
}

}  // namespace

platform::Env* SetSettingsEnv(platform::Env* env) { return std::exchange(settings_env, env); }

bool IsSettingsFile(const char* path) {
  platform::FileIdentity identity;
  return settings_env != nullptr && path != nullptr && settings_env->IdentifyPath(path, identity) &&
         identity.regular;
}

// A folder opens for reading on some systems, but holds no settings; a FIFO
// or a device is never opened (IsSettingsFile), as its open may wait forever.
bool CanOpenSettingsFile(const char* path) {
  if (!IsSettingsFile(path)) return false;
  const FileDescriptor file(*settings_env, settings_env->Open(path, kSettingsOpen));
  if (!file.valid()) return false;
  platform::FileIdentity identity;
  return !(settings_env->Identify(file.get(), identity) && identity.folder);
}

void GetIniValue(const char* section, const char* key, int32_t number, const char* path) {
  Clear(iniEntry);
  if (!IsSettingsFile(path)) return;
  const FileDescriptor file(*settings_env, settings_env->Open(path, kSettingsOpen));
  if (!file.valid()) return;

  const std::string_view wanted_section = section != nullptr ? section : "";
  const std::string_view wanted_key = key != nullptr ? key : "";
  ByteReader source(*settings_env, file.get());
  std::array<char, kIniFirstLineChars> first;
  std::array<char, kIniSecondLineChars> second;
  for (;;) {
    const std::size_t first_length = ReadIniLine(source, std::span(first));
    if (first_length == 0) return;
    const std::size_t second_length = ReadIniLine(source, std::span(second));
    if (second_length == 0) return;  // a last line without a partner is ignored

    const IniRecordFields record =
        SplitIniRecord(IniLineText(std::span(first).first(first_length)),
                       IniLineText(std::span(second).first(second_length)));
    if (!IniRecordAnswers(record, wanted_section, wanted_key, number)) continue;

    iniEntry.number = record.number;
    Store(iniEntry.section, record.section);
    Store(iniEntry.key, record.key);
    Store(iniEntry.value, record.value);
    DecryptEntryValue(iniEntry);
    return;
  }
}
