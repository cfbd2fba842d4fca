#include "Installation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace {

std::string Quote(const std::string& value) {
  if (value == kNull) return "NULL";
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::string InsertSql(const Booking& b) {
  return "INSERT INTO Zkr321Bew (BewTID, BewLID, BewIDN, BewSto, BewDtm, BewUhr, BewLfn, BewArt, "
         "BewTas, BewEra, BewKze, BewBer, BewErq, BewKst, BewQua, BewSrc, BewRes, BewUkz, BewDat) "
         "VALUES (" +
         Quote(b.tid) + "," + Quote(b.lid) + "," + Quote(b.idn) + "," + Quote(b.sto) + "," +
         Quote(b.dtm) + "," + Quote(b.uhr) + "," + Quote(b.lfn) + "," + Quote(b.art) + "," +
         Quote(b.tas) + "," + Quote(b.era) + "," + Quote(b.kze) + "," + Quote(b.ber) + "," +
         Quote(b.erq) + "," + Quote(b.kst) + "," + Quote(b.qua) + "," + Quote(b.src) + "," +
         Quote(b.res) + "," + (b.ukz == kNull ? "NULL" : b.ukz) + "," + Quote(b.dat) + ");\n";
}

Installation::Installation(TestDatabaseFactory make_db) {
  std::string templ = (std::filesystem::temp_directory_path() / "morvask-e2e-XXXXXX").string();
  root = ::mkdtemp(templ.data());
  run_dir = root + "/inst/run";
  export_dir = root + "/inst/export";
  log_dir = root + "/Velunaris_php/log";
  log_path = log_dir + "/Kortivane#Log.txt";
  backup_path = log_dir + "/Kortivane#Log_bak.txt";
  settings_path = run_dir + "/Velunaris.ini";
  export_file = export_dir + "/BEWDATA.dat";
  std::filesystem::create_directories(run_dir);
  std::filesystem::create_directories(export_dir);
  std::filesystem::create_directories(log_dir);
  db = make_db(run_dir);
}

Installation::~Installation() {
  db.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void Installation::WriteSettings(const std::string& login, const std::string& password,
                                 const std::string& net8) {
  const std::pair<const char*, const std::string*> keys[] = {
      {"LOGIN", &login}, {"PASS", &password}, {"NET8", &net8}};
  for (const auto& [key, value] : keys) {
    RunProcess(SettingsTool(), {"set", settings_path, key, *value}, {});
  }
}

std::string Installation::SettingsTool() const {
  if (!OnWindows()) return MORVASK_BIN_DIR "/velunaris-ini";
  const std::string program = db->Executable();
  return program.substr(0, program.rfind('/')) + "/velunaris-ini.exe";
}

void Installation::WriteSettings() { WriteSettings(db->Login(), db->Password(), db->Net8()); }

void Installation::Insert(const std::vector<Booking>& bookings) {
  // One transaction: a file database would sync after every row otherwise.
  std::string sql = "BEGIN;\n";
  for (const auto& b : bookings) sql += InsertSql(b);
  sql += "COMMIT;\n";
  if (!db->Exec(sql)) throw std::runtime_error("insert failed: " + db->LastError());
}

// Wine's own start of a program can fail on a busy machine: seen here, a
// starting Wine process whose server was short of descriptors ended with 0,
// 31 or 53 before the program ran, and a test run under load ended with 1
// having written nothing at all. Every run given an argument writes its
// protocol's start line first, so a run under Wine that leaves the protocol
// byte for byte as it was, in a folder that exists, and was not killed, never
// ran: it is run once more, and said on standard error. A program that ran
// and wrote nothing fails its test the second time as the first.
ProcessResult Installation::Run(const std::vector<std::string>& args,
                                const ProcessOptions& options) {
  ProcessOptions opts = options;
  opts.cwd = run_dir;
  const bool may_repeat = OnWindows() && !args.empty() && !opts.kill_when &&
                          opts.kill_after_ms < 0 && std::filesystem::is_directory(log_dir);
  const std::string protocol_before = may_repeat ? ReadFile(log_path) : std::string();
  ProcessResult result = RunProcess(db->Executable(), args, opts);
  if (may_repeat && result.signal == 0 && ReadFile(log_path) == protocol_before) {
    std::fprintf(stderr,
                 "Installation::Run: %s ended with %d under Wine without a protocol line: Wine "
                 "did not run it; running it once more\n",
                 db->Executable().c_str(), result.exit_code);
    result = RunProcess(db->Executable(), args, opts);
  }
  if (OnWindows()) result.out = FromTextMode(result.out);
  return result;
}

std::string Installation::Protocol() const {
  const std::string stored = ReadFile(log_path);
  return MaskDates(OnWindows() ? FromTextMode(stored) : stored);
}

std::vector<std::string> Installation::Pending() {
  std::vector<std::string> ids;
  for (const auto& row : db->Query("SELECT BewIDN FROM Zkr321Bew WHERE BewUkz IS NULL OR "
                                   "BewUkz <> 4 ORDER BY BewIDN, BewDtm, BewUhr, BewLfn")) {
    ids.push_back(row[0]);
  }
  return ids;
}

namespace {

// True when a server date "dd.mm.yyyy hh:mm:ss" starts at text[pos].
bool DateAt(const std::string& text, size_t pos) {
  constexpr std::string_view kShape = "dd.dd.dddd dd:dd:dd";
  if (pos + kShape.size() > text.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[pos + i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string MaskDates(const std::string& text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    if (DateAt(text, pos)) {
      out += "<DATE>";
      pos += 19;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

void RunsSeen::Add(const Installation& inst, const ProcessResult& r) {
  exits.push_back(r.exit_code);
  consoles.push_back(MaskDates(r.out));
  protocols.push_back(inst.Protocol());
  files.push_back(inst.ExportFile());
}

void ExpectSameRuns(const RunsSeen& got, const RunsSeen& expected) {
  EXPECT_EQ(got.exits, expected.exits);
  EXPECT_EQ(got.consoles, expected.consoles);
  EXPECT_EQ(got.protocols, expected.protocols);
  EXPECT_EQ(got.files, expected.files);
}
