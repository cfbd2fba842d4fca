// The statement modules on the Oracle backend, against the recording
// stand-in: what a run sends to the client, from the login to the commit.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FakeOciFixture.h"
#include "db/BewRecord.h"
#include "db/DB_Login.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlStatus.h"
#include "kit/SettingsFile.h"
#include "settings/IniFile.h"

namespace {

// Tests set the client's answers with Script, call the program's database functions, and then read
// the logged calls through Calls, taking each argument by name with Get.
class OraStatementsTest : public FakeOciSession {
 protected:
  // The base fixture is set up first. The settings reader then gets the platform's default
  // environment for each test.
  void SetUp() override {
    FakeOciSession::SetUp();
    SetSettingsEnv(&platform::DefaultEnv());
  }
  // Writes Velunaris.ini into the fixture's directory and returns its path, which is what DB_Login
  // takes. Each call overwrites the same file.
  std::string WriteSettings(const std::string& login, const std::string& pass,
                            const std::string& net8) {
    const std::string path = (dir_ / "Velunaris.ini").string();
    WriteSettingsFile(path, login, pass, net8);
    return path;
  }
};

// With no script, logon and the schema switch succeed. Logged values are bracketed, so a blank or
// truncated value would show in the comparison. The schema is not among the settings, and login
// prepares exactly one statement.
TEST_F(OraStatementsTest, LoginConnectsWithTheSettingsAndSwitchesTheSchema) {
  const std::string settings = WriteSettings("scott", "tiger", "db.example.com:1521/ORCLPDB1");
  ASSERT_EQ(DB_Login(settings.c_str()), 0);

  const auto logon = Calls("Logon");
  ASSERT_EQ(logon.size(), 1u);
  EXPECT_EQ(logon[0].Get("user"), "[scott]");
  EXPECT_EQ(logon[0].Get("password"), "[tiger]");
  EXPECT_EQ(logon[0].Get("db"), "[db.example.com:1521/ORCLPDB1]");
  const auto prepare = Calls("Prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0].Get("text"), "ALTER SESSION SET CURRENT_SCHEMA=KELDOMAR");
}

TEST_F(OraStatementsTest, LoginFailureCarriesTheOraNumber) {
  // The scripted logon error 1017 comes back from DB_Login negated, and the same negative number
  // is printed.
  Script("error\tlogon\t1017\n");
  const std::string settings = WriteSettings("scott", "wrong", "ORCL");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(DB_Login(settings.c_str()), -1017);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Datenbankverbindung fehlgeschlagen, Fehler: -1017\n");
}

TEST_F(OraStatementsTest, LoginWithoutClientLibrarySaysWhatToInstall) {
  // The variable points at a client library file that does not exist, so loading fails before any
  // logon. The message must name the path and the variable, and must not echo the user, password
  // or service.
  setenv("MORVASK_OCI_LIB", "/opt/oracle/missing/libclntsh.so", 1);
  const std::string settings = WriteSettings("scott", "tiger", "ORCL");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(DB_Login(settings.c_str()), kOraErrClientNotLoaded);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("/opt/oracle/missing/libclntsh.so"), std::string::npos) << console;
  EXPECT_NE(console.find("MORVASK_OCI_LIB"), std::string::npos) << console;
  EXPECT_NE(console.find("Datenbankverbindung fehlgeschlagen, Fehler: -102301\n"),
            std::string::npos)
      << console;
  for (const char* secret : {"scott", "tiger", "ORCL"})
    EXPECT_EQ(console.find(secret), std::string::npos) << console;
}

// One run's statements in the driver's order, with the texts, sizes, types
// and values the client receives.
TEST_F(OraStatementsTest, RunSendsExactTextsSizesAndValuesAndCommitsOnlyAtTheEnd) {
  // Seventeen text fields per cursor row. The trailing blanks in "S   " and "RES  " must be gone
  // after the fetch, as the checks below show.
  std::vector<std::string> first = {"T1",
                                    "L1",
                                    "4711",
                                    "S   ",
                                    "20240305070902",
                                    "20240305071500",
                                    "1",
                                    "A",
                                    "01",
                                    "ERA",
                                    "K",
                                    "B",
                                    "ERQ",
                                    "\\N",
                                    "Q1",
                                    "SRC",
                                    "RES  "};
  std::vector<std::string> second = first;
  second[2] = "\\N";  // BewIDN NULL: the mark binds one blank
  second[3] = "T";
  // The script gives two cursor rows, each with its row address, then one single-row answer
  // carrying the date text.
  Script(CursorScriptRow(first, "AAASdQAAEAAAACXAAA") +
         CursorScriptRow(second, "AAASdQAAEAAAACXAAB") + "single\t05.03.2024 07:09:02\n");
  ASSERT_EQ(SQL_Connect("scott", "tiger", "ORCL", "KELDOMAR"), 0);
  // Clearing here keeps the logon and the schema switch out of the checks below, so only the run's
  // calls are counted.
  ClearLog();

  std::array<char, 20> now{};
  // The 19-character date and its terminator fill the 20-byte buffer exactly.
  ASSERT_EQ(SQL_GetSysDate(now.data()), 0);
  EXPECT_STREQ(now.data(), "05.03.2024 07:09:02");
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<BewRecord> fetched;
  BewRecord booking{};
  // Each booking is marked as soon as it is fetched, while the cursor is still open. The loop ends
  // at the first nonzero fetch result.
  while (SQL_FetchBew(booking) == 0) {
    fetched.push_back(booking);
    EXPECT_EQ(SQL_MarkTranfer(booking), 0);
  }
  ASSERT_EQ(SQL_CloseBew(), 0);
  ASSERT_EQ(SQL_DeleteOld(), 0);
  EXPECT_TRUE(Calls("Commit").empty()) << "nothing is committed before SQL_Commit";
  // SQL_Commit reports success with 1, not 0. The failing commit in the last test gives 0.
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Calls().back().name, "Commit");

  // Trailing blanks are trimmed on fetch, and the second booking's NULL BewIDN arrives as an empty
  // string.
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_STREQ(fetched[0].BewSto.data(), "S");
  EXPECT_STREQ(fetched[0].BewKst.data(), "");
  EXPECT_STREQ(fetched[0].BewRes.data(), "RES");
  EXPECT_STREQ(fetched[0].BewSrc.data(), "SRC");
  EXPECT_STREQ(fetched[1].BewIDN.data(), "");

  std::vector<std::string> texts;
  // Five prepares for two bookings: the mark is not prepared again for each row.
  for (const Call& c : Calls("Prepare")) texts.push_back(c.Get("text"));
  EXPECT_EQ(texts,
            (std::vector<std::string>{std::string(kSysDateQuery), std::string(kBookingCursorSent),
                                      std::string(kMarkByAddressSent), std::string(kWitnessRowSent),
                                      std::string(kDeleteOldText)}))
      << "the mark is prepared once and executed per booking, by the row's address; before the "
         "purge, the commit witness reads the rows marked first and last";

  std::vector<std::string> define_sizes;
  for (const Call& c : Calls("Define")) {
    EXPECT_EQ(c.Get("type"), "5");
    define_sizes.push_back(c.Get("size"));
  }
  std::vector<std::string> expected_defines = {"20"};
  // After the first define comes one define per cursor column, sized from kSelectSizes.
  for (int32_t size : kSelectSizes) expected_defines.push_back(std::to_string(size));
  expected_defines.push_back("4001");  // the row's address
  // The witness row: marked, its BewUdt, its five key values.
  for (const char* size : {"12", "32", "4001", "4001", "4001", "4001", "4001"})
    expected_defines.push_back(size);
  EXPECT_EQ(define_sizes, expected_defines);

  std::vector<std::string> bind_sizes;
  for (const Call& c : Calls("Bind")) {
    EXPECT_EQ(c.Get("type"), "5");
    EXPECT_EQ(c.Get("ind"), "none");
    bind_sizes.push_back(c.Get("size"));
  }
  // The marks' address, then the witness row's (its text and its end).
  EXPECT_EQ(bind_sizes, (std::vector<std::string>{"4001", "4001", "19"}));

  // The second booking's BewIDN is NULL: the mark binds one blank, still the
  // key the cursor delivered. The witness asks for the first row marked; the
  // script has no row of that form to give, so it asks no further.
  std::vector<std::string> values;
  // The first two values are the row addresses the cursor delivered, one per mark, not the BewIDN
  // keys. The third is the first address again, bound for the witness.
  for (const Call& c : Calls("BindValue")) values.push_back(c.Get("value"));
  EXPECT_EQ(values, (std::vector<std::string>{"[AAASdQAAEAAAACXAAA]", "[AAASdQAAEAAAACXAAB]",
                                              "[AAASdQAAEAAAACXAAA]"}));
}

TEST_F(OraStatementsTest, MarkThatChangesNoRowAndFailedCommitAreReported) {
  // The update and the delete each report zero rows, and the commit fails with 3113.
  Script("rowcount\tupdate\t0\nrowcount\tdelete\t0\nerror\tcommit\t3113\n");
  ASSERT_EQ(SQL_Connect("scott", "tiger", "ORCL", "KELDOMAR"), 0);
  BewRecord booking{};
  std::strcpy(booking.BewIDN.data(), "4711");
  // An update that changes no row is reported as kSqlNotFound, not as success.
  EXPECT_EQ(SQL_MarkTranfer(booking), kSqlNotFound);
  EXPECT_EQ(SQL_DeleteOld(), 0) << "nothing old to purge is no failure";
  // A failed commit makes SQL_Commit return 0.
  EXPECT_EQ(SQL_Commit(), 0);
}

}  // namespace
