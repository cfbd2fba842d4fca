// Test fixtures that point the backend at the recording stand-in of the
// client library and read back what it recorded: for whole runs of the
// executable, and for the backend in the test's own process, where each test
// runs on a backend object of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"
#include "db/ora/OraBackend.h"
#include "kit/TestSqlSession.h"

// The schema switch as the login passes it.
inline const std::string kSchemaText = std::string(kSchemaSwitchPrefix) + "KELDOMAR";
// What the server receives for the server time query: the query without its
// INTO clause.
inline constexpr std::string_view kSysDateQuery =
    "select TO_CHAR(SYSDATE,'dd.mm.yyyy hh24:mi:ss')  from dual";
// What the server receives for the booking cursor: the program's query with
// each row's address selected after its columns.
inline constexpr std::string_view kBookingCursorSent =
    "select BewTID ,BewLID ,BewIDN ,BewSto ,to_char(BewDtm,'yyyymmddhh24miss') "
    ",to_char(BewUhr,'yyyymmddhh24miss') ,BewLfn ,BewArt ,BewTas ,BewEra ,BewKze ,BewBer ,BewErq "
    ",BewKst ,BewQua ,BewSrc ,BewRes ,ROWID  from KELDOMAR.Zkr321Bew where ((BewUkz<>4 or BewUkz "
    "is "
    "null ) and BewIDN<>' ') order by BewIdn,BewDtm,BewUhr,BewLfn";
// What the server receives for the mark of the row the cursor delivered last:
// that row by its address, bound as a 4001-byte string.
inline constexpr std::string_view kMarkByAddressSent =
    "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where ROWID=:r";
// What the server receives when the commit witness reads a row the run
// marked (its first and its last), by its address: marked, the BewUdt its
// mark wrote, its stored key.
inline constexpr std::string_view kWitnessRowSent =
    "select decode(BewUkz,4,1,0),to_char(cast(BewUdt as timestamp),'YYYYMMDDHH24MISSFF6'),"
    "BewIDN,BewSto,"
    "to_char(BewDtm,'yyyymmddhh24miss'),to_char(BewUhr,'yyyymmddhh24miss'),BewLfn "
    "from KELDOMAR.Zkr321Bew where ROWID=:r";
// What the server receives for the mark of any other key: the key found as the fetch delivered it,
// NULL columns as empty texts and stored texts by their trimmed form. Its
// placeholders take BewIDN three times, then BewSto, BewDtm, BewUhr, BewLfn.
inline constexpr std::string_view kMarkSentText =
    "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where BewIDN>=:k0 and "
    "BewIDN<:k1||'!' and nvl(rtrim(BewIDN,' '||chr(9)),' ')=:k2 and "
    "decode(rtrim(BewSto,' '||chr(9)),:k3,1,0)=1 and "
    "decode(BewDtm,to_date(:k4,'yyyymmddhh24miss'),1,0)=1 and "
    "decode(BewUhr,to_date(:k5,'yyyymmddhh24miss'),1,0)=1 and "
    "decode(rtrim(BewLfn,' '||chr(9)),:k6,1,0)=1";

// Buffer sizes of the booking's columns in the cursor's select order.
inline constexpr std::array<int32_t, 17> kSelectSizes = {256, 6, 51, 9,  20, 20, 4, 4, 3,
                                                         4,   2, 2,  11, 31, 6,  4, 31};

// One recorded call: its name and its "key=value" fields.
struct Call {
  std::string name;
  std::vector<std::string> fields;
  bool Has(const std::string& field) const {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
  }
  std::string Get(const std::string& key) const {
    for (const std::string& f : fields)
      if (f.rfind(key + "=", 0) == 0) return f.substr(key.size() + 1);
    return "<missing " + key + ">";
  }
};

class FakeOciRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("morvask_ora_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = dir_ / "calls.log";
    script_ = dir_ / "script.txt";
    setenv("MORVASK_OCI_LIB", MORVASK_FAKE_OCI_PATH, 1);
    setenv("MORVASK_FAKE_OCI_LOG", log_.c_str(), 1);
    setenv("MORVASK_FAKE_OCI_SCRIPT", script_.c_str(), 1);
    unsetenv("MORVASK_FAKE_OCI_TABLE");  // scripted answers unless a test names a table
    Script("");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Script(const std::string& text) { std::ofstream(script_, std::ios::binary) << text; }

  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::ifstream in(log_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      Call call;
      std::stringstream fields(line);
      std::string field;
      std::getline(fields, call.name, '\t');
      while (std::getline(fields, field, '\t')) call.fields.push_back(field);
      calls.push_back(call);
    }
    return calls;
  }
  std::vector<Call> Calls(const std::string& name) const {
    std::vector<Call> all = Calls();
    std::erase_if(all, [&](const Call& c) { return c.name != name; });
    return all;
  }
  void ClearLog() { std::filesystem::remove(log_); }

  std::filesystem::path dir_, log_, script_;
};

// The backend in this process, on a backend object of the test's own that
// SqlRun uses while the test runs.
class FakeOciSession : public FakeOciRecording {
 protected:
  void TearDown() override {
    EndSqlSession();  // logs off while the log is still there
    FakeOciRecording::TearDown();
  }

 private:
  TestSqlSession sql_{MakeOraBackend(OraAtEnd::kLogOff)};
};

// A fixed-size text host variable.
template <size_t N>
struct Text {
  std::array<char, N> buf{};
  explicit Text(std::string_view value = "") {
    std::copy_n(value.data(), std::min(value.size(), N - 1), buf.data());
  }
  SqlHostVar In() {
    return {buf.data(), static_cast<int32_t>(N), SqlDir::kIn, kSqlTypeString, nullptr};
  }
  SqlHostVar Out(int16_t* indicator = nullptr) {
    return {buf.data(), static_cast<int32_t>(N), SqlDir::kOut, kSqlTypeString, indicator};
  }
  std::string str() const { return std::string(buf.data()); }
};

// A row for the stand-in's cursor, as a script line: the column values in
// select order, "\N" for NULL.
inline std::string ScriptRow(const std::vector<std::string>& values) {
  std::string line = "row";
  for (const std::string& v : values) line += "\t" + v;
  return line + "\n";
}

// A row of the stand-in's scripted cursor: the booking's 17 columns in
// select order and the row's address.
inline std::string CursorScriptRow(const std::vector<std::string>& values,
                                   const std::string& address = "AAASdQAAEAAAAAAAAA") {
  std::vector<std::string> columns = values;
  columns.push_back(address);
  return ScriptRow(columns);
}

inline int32_t RunSql(SqlKind kind, std::string_view text = {}, std::span<SqlHostVar> vars = {}) {
  SqlRun(SqlStmt{kind, text, vars});
  return sqlca.sqlcode;
}

inline int32_t ConnectAs(std::string_view connect_text) {
  Text<101> text(connect_text);
  SqlHostVar var = text.In();
  return RunSql(SqlKind::kConnect, {}, std::span(&var, 1));
}

// Connect and schema switch, as a login does them.
inline int32_t Login(std::string_view connect_text = "scott/tiger@ORCL") {
  if (int32_t status = ConnectAs(connect_text); status != 0) return status;
  Text<101> schema(kSchemaText);
  SqlHostVar var = schema.In();
  RunSql(SqlKind::kPrepare, {}, std::span(&var, 1));
  return RunSql(SqlKind::kExecute);
}
