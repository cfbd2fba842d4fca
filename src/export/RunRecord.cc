/*
 * Reads, writes and removes the run record, which is one extended attribute named kName on the
 * export file's descriptor, always through env. The value is one text line: the tag, then inode,
 * birth and size, then the phase, and a witness only when committing. Writing formats the line
 * into a fixed buffer and reports a permission failure as kRefused. Reading parses the line
 * strictly, so any deviation gives kUnreadable rather than a guessed record. The platform's
 * attribute statuses are mapped onto RecordStatus in one place.
 */
#include "export/RunRecord.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "base/Platform.h"

namespace {

// An extended attribute "user.morvask.run" on Linux, the stream
// "BEWDATA.dat:morvask.run" on NTFS.
constexpr char kName[] = "morvask.run";
// "morvask-run 3 <inode> <birth> <size> writing|committing [<witness>]".
constexpr std::string_view kTag = "morvask-run 3 ";
// The longest record: the numbers, the phase and the longest witness.
constexpr size_t kMaxRecord = 96 + kMaxRecordWitness;

// Accepts only nonempty text made of ASCII letters, digits and the signs : , . _ and -. It has no
// blank, so the witness can be the last field and is found after the first blank that follows the
// phase.
bool IsWitnessText(std::string_view text) {
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != ':' && c != ',' && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return !text.empty();
}

RecordStatus FromAttribute(platform::AttributeStatus status) {
  switch (status) {
    case platform::AttributeStatus::kOk: return RecordStatus::kOk;
    case platform::AttributeStatus::kNone: return RecordStatus::kNone;
    case platform::AttributeStatus::kUnsupported: return RecordStatus::kUnsupported;
    case platform::AttributeStatus::kFailed: break;
  }
  return RecordStatus::kFailed;
}

// Parses one number followed by exactly one blank and consumes both. A number that ends the text
// fails, because every number is followed by another field: "42 7 …" yields 42 and leaves "7 …".
template <typename T>
bool TakeNumber(std::string_view& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data() + text.size() || *end != ' ') return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

RecordStatus ReadRunRecord(platform::Env& env, int fd, RunRecord& record) {
  // The buffer holds kMaxRecord bytes, the longest value WriteRunRecord produces, so ERANGE means
  // the value was not written by this program.
  std::array<char, kMaxRecord> value{};
  size_t n = 0;
  const platform::AttributeStatus got = env.GetAttribute(fd, kName, value.data(), value.size(), n);
  // A value longer than any record this program writes.
  if (got == platform::AttributeStatus::kFailed && errno == ERANGE)
    return RecordStatus::kUnreadable;
  const RecordStatus status = FromAttribute(got);
  if (status != RecordStatus::kOk) return status;
  std::string_view text(value.data(), n);
  if (!text.starts_with(kTag)) return RecordStatus::kUnreadable;
  text.remove_prefix(kTag.size());
  if (!TakeNumber(text, record.inode) || !TakeNumber(text, record.birth) ||
      !TakeNumber(text, record.size) || record.size < 0) {
    return RecordStatus::kUnreadable;
  }
  record.witness.clear();
  // Splits the phase from the witness at the first blank left. "writing" must carry no witness;
  // "committing" may carry one or not.
  if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
    record.witness = text.substr(blank + 1);
    text = text.substr(0, blank);
    if (!IsWitnessText(record.witness)) return RecordStatus::kUnreadable;
  }
  if (text == "writing" && record.witness.empty()) {
    record.phase = RunPhase::kWriting;
  } else if (text == "committing") {
    record.phase = RunPhase::kCommitting;
  } else {
    return RecordStatus::kUnreadable;
  }
  return RecordStatus::kOk;
}

RecordStatus WriteRunRecord(platform::Env& env, int fd, const RunRecord& record) {
  // A writing record never carries a witness, even when one is set, which matches the reader's
  // rule.
  const bool with_witness = record.phase == RunPhase::kCommitting && !record.witness.empty();
  if (with_witness &&
      (!IsWitnessText(record.witness) || record.witness.size() > kMaxRecordWitness)) {
    return RecordStatus::kFailed;
  }
  std::array<char, kMaxRecord> value{};
  const int n = std::snprintf(
      value.data(), value.size(), "%.*s%llu %lld %lld %s%s%s", static_cast<int>(kTag.size()),
      kTag.data(), static_cast<unsigned long long>(record.inode),
      static_cast<long long>(record.birth), static_cast<long long>(record.size),
      record.phase == RunPhase::kWriting ? "writing" : "committing", with_witness ? " " : "",
      with_witness ? record.witness.c_str() : "");
  // snprintf returns the length it would have written, so an n of value.size() or more means the
  // line was cut short, and nothing is set.
  if (n <= 0 || static_cast<size_t>(n) >= value.size()) return RecordStatus::kFailed;
  errno = 0;
  const platform::AttributeStatus set =
      env.SetAttribute(fd, kName, value.data(), static_cast<size_t>(n));
  if (set == platform::AttributeStatus::kFailed && (errno == EPERM || errno == EACCES)) {
    return RecordStatus::kRefused;
  }
  return FromAttribute(set);
}

RecordStatus RemoveRunRecord(platform::Env& env, int fd) {
  return FromAttribute(env.RemoveAttribute(fd, kName));
}
