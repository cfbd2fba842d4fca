/*
 * Turns a RunSummary into Prometheus text gauges that all carry the same backend and target
 * labels. It can read a previous summary back to find the last success recorded under
 * kLastSuccess, and it converts 14-digit booking times to Unix time. The file is written whole
 * through a temporary file that is renamed over the old one.
 */
#include "run/RunSummary.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>

#include "base/FileDescriptor.h"

namespace {

// Both FormatRunSummary and LastSuccessIn use this name, so the value written can later be found
// by the read-back.
constexpr std::string_view kLastSuccess = "morvask_last_success_timestamp_seconds";

// A label value as the text format wants it: backslash, double quote and
// line feed escaped.
std::string Escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Fixed notation with three decimals, so 1.5 becomes "1.500". A value too large for 64 characters
// makes to_chars fail, and then "NaN" is written.
std::string Number(double value) {
  std::array<char, 64> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                          std::chars_format::fixed, 3);
  if (error != std::errc{}) return "NaN";
  return std::string(digits.data(), end);
}

// Builds the labels once per summary. A target of C:\out gives
// {backend="sqlite",target="C:\\out"}, and every gauge line repeats them.
class Writer {
 public:
  explicit Writer(const RunSummary& summary)
      : labels_("{backend=\"" + Escaped(summary.backend) + "\",target=\"" +
                Escaped(summary.target) + "\"}") {}

  // Each gauge is three lines: HELP, TYPE and the labelled value.
  void Gauge(std::string_view name, std::string_view help, std::string_view value) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" gauge\n");
    text_.append(name).append(labels_).append(" ").append(value).append("\n");
  }
  void Gauge(std::string_view name, std::string_view help, int64_t value) {
    Gauge(name, help, std::to_string(value));
  }
  std::string& Text() { return text_; }

 private:
  std::string labels_;
  std::string text_;
};

}  // namespace

std::string FormatRunSummary(const RunSummary& s) {
  Writer w(s);
  w.Gauge("morvask_last_run_timestamp_seconds",
          "When the last run of the booking export ended, as Unix time.", Number(s.ended_at));
  w.Gauge("morvask_last_run_duration_seconds", "How long the last run took.", Number(s.duration));
  w.Gauge("morvask_last_run_exit_code",
          "The last run's exit code: 1 for a complete run whose commit succeeded.", s.exit_code);
  w.Gauge(kLastSuccess,
          "When the last run that ended with exit code 1 ended, as Unix time; 0 when none is "
          "known.",
          Number(s.last_success));
  w.Gauge("morvask_last_run_bookings_handed_over",
          "Bookings the last run handed over: lines written and committed.", s.handed_over);
  w.Gauge("morvask_last_run_lines_taken_back",
          "Lines the last run wrote and took back out of the export file (refused marks, a "
          "commit that failed).",
          s.lines_taken_back);
  w.Gauge("morvask_last_run_marks_refused", "Marks the database refused in the last run.",
          s.marks_refused);
  w.Gauge("morvask_last_run_protocol_entries_lost",
          "Protocol entries the last run could not write.", s.protocol_entries_lost);
  // A pending count of -1 means it was not asked, so the gauge is left out instead of being
  // reported as 0.
  if (s.pending >= 0) {
    w.Gauge("morvask_pending_bookings", "Bookings still pending after the last run.", s.pending);
  }
  // The oldest time is only written when something is pending and its date could be read.
  if (s.pending > 0 && s.oldest_pending >= 0) {
    w.Gauge("morvask_pending_oldest_booking_timestamp_seconds",
            "The booking time of the oldest pending booking, as Unix time.",
            Number(s.oldest_pending));
  }
  return std::move(w.Text());
}

// Returns the first matching line whose value parses fully as fixed notation and is above 0. A
// malformed or zero value does not stop the search; later lines are still checked.
double LastSuccessIn(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(kLastSuccess)) continue;
    const std::string_view rest = line.substr(kLastSuccess.size());
    // A '{' or ' ' must follow the name, so a metric whose name only begins with kLastSuccess is
    // passed over.
    if (rest.empty() || (rest[0] != '{' && rest[0] != ' ')) continue;  // another metric
    const size_t space = line.rfind(' ');
    double value = 0;
    const auto [ptr, error] = std::from_chars(line.data() + space + 1, line.data() + line.size(),
                                              value, std::chars_format::fixed);
    if (error == std::errc{} && ptr == line.data() + line.size() && value > 0) return value;
  }
  return 0;
}

// The fields are split as widths 4,2,2,2,2,2 (year to second), and each must parse completely as
// an integer.
double BookingTimeToUnix(std::string_view digits) {
  if (digits.size() != 14) return -1;
  std::array<int, 6> parts{};
  const std::array<size_t, 6> widths{4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const char* first = digits.data() + at;
    const auto [ptr, error] = std::from_chars(first, first + widths[i], parts[i]);
    if (error != std::errc{} || ptr != first + widths[i]) return -1;
    at += widths[i];
  }
  std::tm tm{};
  tm.tm_year = parts[0] - 1900;
  tm.tm_mon = parts[1] - 1;
  tm.tm_mday = parts[2];
  tm.tm_hour = parts[3];
  tm.tm_min = parts[4];
  tm.tm_sec = parts[5];
  tm.tm_isdst = -1;  // the installation's local time, summer or winter
  const std::time_t t = std::mktime(&tm);
  // mktime normalises a day or month out of range; such a date is no time.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != parts[2] || tm.tm_mon != parts[1] - 1)
    return -1;
  return static_cast<double>(t);
}

std::string ReadRunSummary(const std::string& path, platform::Env& env) {
  FileDescriptor file(env, env.Open(path.c_str(), platform::kRead));
  std::string text;
  if (!file.valid()) return text;
  std::array<char, 4096> chunk{};
  // A summary is a few kilobytes; more is not one of ours.
  while (text.size() < 65536) {
    const int64_t n = env.Read(file.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  return text;
}

int WriteRunSummary(const std::string& path, std::string_view text, platform::Env& env) {
  // Falls back to EIO when errno is 0, so a failure is never returned as 0, which means success.
  const auto failed = [] { return errno != 0 ? errno : EIO; };
  std::string temp = path + ".XXXXXX";  // not *.prom: the collector skips it
  // Cleared so that an errno left over from earlier is not reported for this step.
  errno = 0;
  FileDescriptor file(env, env.CreateTemporary(temp));
  if (!file.valid()) return failed();
  int error = 0;
  // Everything is written, flushed and closed before the rename, so path only ever shows complete
  // text.
  if (!env.SetPermissionBits(file.get(), 0644) ||
      !env.AppendWhole(file.get(), text.data(), text.size()) || !env.Flush(file.get()) ||
      !file.Close()) {
    error = failed();
  } else if (!env.Replace(temp.c_str(), path.c_str())) {
    error = failed();
  } else {
    env.FlushFolderOf(path);  // the new name survives a crash, or the old file stays
    return 0;
  }
  file.reset(-1);
  // On any failure the temporary is removed. The file at path was not replaced, so it stays as it
  // was.
  env.Remove(temp.c_str());
  return error;
}
