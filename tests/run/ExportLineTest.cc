/*
 * Tests how one booking is turned into its export line, protocol entry and console line. It covers
 * TrimRight and UpperCaseInPlace, the rewriting of BewEra by source key and the filter on exported
 * codes, TransferBooking and TransferBookingHeld, and AppendExportLine on its own. MakeBooking
 * builds a BewRecord from plain texts, and the TransferTest fixture points the protocol and the
 * export file into a temporary directory. Failures that need a resource limit or another user run
 * in a forked child through InChild, so the limit or user change never reaches the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ProtocolLog.h"
#include "export/ExportFile.h"
#include "kit/Files.h"
#include "run/ExportLine.h"

namespace {

// The record's fields as plain texts, in the record's order.
struct Fields {
  // Typical and the widest-fields test use designated initializers, which must keep this
  // declaration order.
  std::string tid, lid, idn, sto, dtm, uhr, lfn, art, tas, era, kze, ber, erq, kst, qua, res, src;
};

template <size_t N>
void Put(std::array<char, N>& field, const std::string& value) {
  // The value must be shorter than the field so its terminator fits; a failed assertion returns
  // before anything is copied.
  ASSERT_LT(value.size(), N) << value;
  std::memcpy(field.data(), value.c_str(), value.size() + 1);
}

BewRecord MakeBooking(const Fields& f) {
  BewRecord b;
  Put(b.BewTID, f.tid);
  Put(b.BewLID, f.lid);
  Put(b.BewIDN, f.idn);
  Put(b.BewSto, f.sto);
  Put(b.BewDtm, f.dtm);
  Put(b.BewUhr, f.uhr);
  Put(b.BewLfn, f.lfn);
  Put(b.BewArt, f.art);
  Put(b.BewTas, f.tas);
  Put(b.BewEra, f.era);
  Put(b.BewKze, f.kze);
  Put(b.BewBer, f.ber);
  Put(b.BewErq, f.erq);
  Put(b.BewKst, f.kst);
  Put(b.BewQua, f.qua);
  Put(b.BewRes, f.res);
  Put(b.BewSrc, f.src);
  return b;
}

// Every field distinct, so a field in the wrong place shows.
Fields Typical() {
  // BewEra 200 under the lower-case source dta becomes 204 in the lines, and the empty kze and ber
  // show as empty fields.
  return {.tid = "T01",
          .lid = "L1",
          .idn = "4711",
          .sto = "0001",
          .dtm = "20240131000000",
          .uhr = "19000101081530",
          .lfn = "7",
          .art = "K",
          .tas = "F1",
          .era = "200",
          .kze = "",
          .ber = "",
          .erq = "E9",
          .kst = "Kst 12",
          .qua = "Q",
          .res = "Rest",
          .src = "dta"};
}

const std::string kWriteFailed4711 =
    "Buchung 4711 konnte nicht in die Zieldatei geschrieben werden\n";

TEST(TrimRightTest, RemovesTrailingBlanksAndTabsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"A1 \t ", "A1"}, {"  A1", "  A1"}, {"   ", ""},         {"\t\t", ""},
      {"", ""},         {"A1\n", "A1\n"}, {"A1\r \t", "A1\r"}, {"A 1 ", "A 1"},
  };
  for (const Case& c : cases) {
    std::array<char, 16> text{};
    std::strcpy(text.data(), c.in);
    // TrimRight trims in place and returns its argument. Newline and carriage return do not count
    // as blanks, so "A1\r \t" keeps its \r.
    EXPECT_EQ(TrimRight(text.data()), text.data());
    EXPECT_STREQ(text.data(), c.out) << '"' << c.in << '"';
  }
  // A value that fills its buffer keeps every character.
  BewRecord b;
  std::string full(50, 'x');
  // 50 characters plus the terminator fill all 51 bytes of BewIDN.
  std::memcpy(b.BewIDN.data(), full.c_str(), 51);
  EXPECT_EQ(std::string(TrimRight(b.BewIDN.data())), full);
}

TEST(UpperCaseInPlaceTest, ChangesOnlyAsciiLowerCaseLetters) {
  std::array<char, 16> text{};
  std::strcpy(text.data(),
              "dTa`{z@[\xE4\xFC"
              "1");
  // The neighbours of the letter ranges ('`', '{', '@', '[') and the high bytes stay as they are.
  EXPECT_EQ(UpperCaseInPlace(text.data()), text.data());
  EXPECT_STREQ(text.data(),
               "DTA`{Z@[\xE4\xFC"
               "1");
}

TEST(NormaliseBewEraTest, DecisionTable) {
  struct Case {
    const char* key;
    const char* era;
    const char* kze;
    const char* ber;
    const char* expected_era;
    bool exported;
  };
  const Case cases[] = {
      // DTA: eight codes become 204, four become 426, the rest stay.
      {"DTA", "200", "", "", "204", true},
      {"DTA", "201", "", "", "204", true},
      {"DTA", "202", "", "", "204", true},
      {"DTA", "203", "", "", "204", true},
      {"DTA", "206", "", "", "204", true},
      {"DTA", "207", "", "", "204", true},
      {"DTA", "208", "", "", "204", true},
      {"DTA", "210", "", "", "204", true},
      {"DTA", "430", "", "", "426", true},
      {"DTA", "431", "", "", "426", true},
      {"DTA", "500", "", "", "426", true},
      {"DTA", "501", "", "", "426", true},
      {"DTA", "204", "", "", "204", true},
      {"DTA", "205", "", "", "205", false},
      {"DTA", "209", "", "", "209", false},
      {"DTA", "", "", "", "", false},
      {"DTA", "5", "", "", "5", true},
      {"DTA", "2", "", "", "2", false},
      {"DTA", "20", "", "", "20", false},
      {"DTA", "100", "X", "1", "100", true},  // Kze and Ber mean nothing here
      // 40P: Kze first, then Ber.
      {"40P", "999", "X", "", "100", true},
      {"40P", "999", "X", "7", "100", true},
      {"40P", "999", "", "1", "100", true},
      {"40P", "999", "", "", "204", true},
      {"40P", "999", "", "2", "204", true},
      // 50P always 100; 62P never changes.
      {"50P", "999", "", "", "100", true},
      {"50P", "", "", "", "100", true},
      {"62P", "200", "", "", "200", false},
      {"62P", "100", "", "", "100", true},
      {"62P", "", "", "", "", false},
      // Every other source, the empty one included.
      {"", "205", "", "", "204", true},
      {"XYZ", "", "", "", "204", true},
      {"DT", "200", "", "", "204", true},
      {"dta", "205", "", "", "204", true},  // the key arrives upper-cased
  };
  // Read row by row: under DTA the listed codes map to 204 or 426 and all others stay. Under 40P a
  // non-empty BewKze gives 100, otherwise BewBer "1" gives 100, otherwise 204. 50P always gives
  // 100, 62P keeps the code, and any other key gives 204. Keys are compared as exact texts, as
  // "DT" and "dta" show.
  for (const Case& c : cases) {
    // All other fields are empty, so only BewEra, BewKze, BewBer and the key can steer the result.
    Fields f{};
    f.era = c.era;
    f.kze = c.kze;
    f.ber = c.ber;
    BewRecord b = MakeBooking(f);
    NormaliseBewEra(b, c.key);
    SCOPED_TRACE(std::string(c.key) + " era=" + c.era + " kze=" + c.kze + " ber=" + c.ber);
    EXPECT_STREQ(b.BewEra.data(), c.expected_era);
    // The filter is checked on the code after rewriting: under DTA, 205 stays 205 and is not
    // exported, which FilteredBookingLeavesNoTrace relies on.
    EXPECT_EQ(IsExportedEra(b.BewEra.data()), c.exported);
    EXPECT_STREQ(b.BewKze.data(), c.kze);  // only the code is rewritten
  }
}

TEST(IsExportedEraTest, ElevenCodesOnly) {
  // Exported are 100, 204, 426 and the single digits except 2 and 3. They are compared as whole
  // texts, so padding or a leading zero fails.
  for (const char* era : {"100", "204", "426", "0", "1", "4", "5", "6", "7", "8", "9"}) {
    EXPECT_TRUE(IsExportedEra(era)) << era;
  }
  for (const char* era : {"", "2", "3", "10", "00", "1000", " 1", "1 ", "205", "204 "}) {
    EXPECT_FALSE(IsExportedEra(era)) << '"' << era << '"';
  }
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProtocolPaths(log_.c_str(), backup_.c_str());
    SetProtocolEnv(&platform::DefaultEnv());
    export_file_.path = export_;
    export_file_.env = &platform::DefaultEnv();
  }

  // Members are initialized in declaration order, so dir_ exists before the three paths inside it
  // are taken.
  TempDir dir_;
  std::string export_ = dir_.File("BEWDATA.dat");
  std::string log_ = dir_.File("Kortivane#Log.txt");
  std::string backup_ = dir_.File("Kortivane#Log_bak.txt");
  // Known by its path alone, neither opened nor locked: lines go to whatever
  // file the path names.
  ExportFile export_file_;
};

TEST_F(TransferTest, LinesByteForByte) {
  struct Case {
    const char* name;
    Fields fields;
    std::string export_line;
    std::string protocol_line;
  };
  Fields null_dates = Typical();
  null_dates.dtm = "";
  null_dates.uhr = "";
  null_dates.src = "";
  null_dates.era = "";
  Fields raw = Typical();
  raw.kst = "Halle 3, Tor 2";
  raw.res = "M\xFCller,\x80\xFF";
  raw.idn = "ID,\xDC";
  raw.kze = "Z";
  raw.ber = "B";
  raw.src = "62P";
  raw.era = "100";
  // The export line's order is BewIDN, BewSto, date, time, BewLfn, BewTID, BewLID, BewArt, BewKst,
  // BewQua, BewKze, BewBer, BewEra, BewErq, BewTas, BewSrc, BewRes. The protocol entry has BewIDN,
  // date, time, BewTID, BewLID, BewArt, then BewLfn and BewSrc, each after a comma and a blank.
  // Commas inside fields are written as they are.
  const Case cases[] = {
      {"lower-case source", Typical(),
       "4711,0001,20240131,081530,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n",
       "4711,20240131,081530,T01,L1,K, 7, dta\n"},
      {"null dates", null_dates, "4711,0001,,,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,,Rest\n",
       "4711,,,T01,L1,K, 7, \n"},
      {"commas and high bytes", raw,
       "ID,\xDC,0001,20240131,081530,7,T01,L1,K,Halle 3, Tor 2,Q,Z,B,100,E9,F1,62P,"
       "M\xFCller,\x80\xFF\n",
       "ID,\xDC,20240131,081530,T01,L1,K, 7, 62P\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed so each case reads only its own line.
    std::remove(export_.c_str());
    std::remove(log_.c_str());
    BewRecord b = MakeBooking(c.fields);
    // The counter grows by one for each exported booking, so 3 becomes 4.
    int32_t counter = 3;
    EXPECT_EQ(TransferBooking(b, export_file_, false, counter), TransferResult::kExported);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(ReadFile(export_), c.export_line);
    EXPECT_EQ(ReadFile(log_), c.protocol_line);
    EXPECT_STREQ(b.BewSrc.data(), c.fields.src.c_str());  // the source keeps its letters
  }
}

TEST_F(TransferTest, AllFieldsAtTheirWidestGiveWholeLines) {
  Fields f{.tid = std::string(255, 'T'),
           .lid = "LLLLL",
           .idn = std::string(50, 'I'),
           .sto = "SSSSSSSS",
           .dtm = "20240131235959",
           .uhr = "19000101235959",
           .lfn = "NNN",
           .art = "AAA",
           .tas = "TT",
           .era = "999",
           .kze = "K",
           .ber = "B",
           .erq = std::string(10, 'E'),
           .kst = std::string(30, 'C'),
           .qua = "QQQQQ",
           .res = std::string(30, 'R'),
           .src = "50P"};
  // Source 50P turns BewEra 999 into 100.
  BewRecord b = MakeBooking(f);
  int32_t counter = 0;
  ASSERT_EQ(TransferBooking(b, export_file_, false, counter), TransferResult::kExported);

  const std::string expected_export =
      f.idn + "," + f.sto + ",20240131,235959," + f.lfn + "," + f.tid + "," + f.lid + "," + f.art +
      "," + f.kst + "," + f.qua + ",K,B,100," + f.erq + "," + f.tas + ",50P," + f.res + "\n";
  const std::string expected_protocol =
      f.idn + ",20240131,235959," + f.tid + "," + f.lid + "," + f.art + ", " + f.lfn + ", 50P\n";
  // Worked size: the export fields add up to 50+8+8+6+3+255+5+3+30+5+1+1+3+10+2+3+30 = 423 bytes,
  // plus 16 commas = 439. The protocol has 50+8+6+255+5+3+3+3 = 333, plus 7 commas and 2 blanks =
  // 342.
  EXPECT_EQ(expected_export.size(), 439u + 1);
  EXPECT_EQ(expected_protocol.size(), 342u + 1);
  EXPECT_EQ(ReadFile(export_), expected_export);
  EXPECT_EQ(ReadFile(log_), expected_protocol);
}

TEST_F(TransferTest, AppendsAfterExistingLinesAndPrintsConsoleLine) {
  // Lines are appended after what the file already holds.
  WriteFile(export_, "earlier line\n");
  StdoutCapture console(dir_.File("stdout"));
  int32_t counter = 0;
  BewRecord first = MakeBooking(Typical());
  Fields second_fields = Typical();
  second_fields.idn = "4712";
  second_fields.uhr = "1900010107";  // fewer than 14 digits: left empty
  BewRecord second = MakeBooking(second_fields);
  // Only the first call is verbose, so only it prints a console line.
  EXPECT_EQ(TransferBooking(first, export_file_, true, counter), TransferResult::kExported);
  EXPECT_EQ(TransferBooking(second, export_file_, false, counter), TransferResult::kExported);
  EXPECT_EQ(console.Finish(), "ID: 4711, Buchung vom 20240131 081530  uebergeben\n");
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(ReadFile(export_),
            "earlier line\n"
            "4711,0001,20240131,081530,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n"
            "4712,0001,20240131,,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n");
}

// Fields 3 and 4 come only from a 14-digit date text; any other text that
// is not empty leaves its field empty in the line, the protocol entry and
// the console line, and is held for the run to name the booking once,
// whether one date or both are such texts. An empty text (a NULL date)
// leaves its field empty and is not named.
TEST_F(TransferTest, DatesAreTakenFromFourteenDigitsOnly) {
  struct Case {
    const char* dtm;
    const char* uhr;
    const char* date;  // fields 3 and 4 as "date,time"
    bool unreadable;
  };
  const Case cases[] = {
      {"20240131000000", "19000101081530", "20240131,081530", false},
      {"", "", ",", false},
      {"20240131000000", "", "20240131,", false},
      {"", "19000101081530", ",081530", false},
      {"100000101000000", "19000101081530", ",081530", true},  // 15 digits (year 10000)
      {"20240131000000", "1900010108153", "20240131,", true},  // 13 digits
      {"2024-01-31 00:0", "19000101081530", ",081530", true},  // not digits
      {"2024013100000 ", "19000101081530", ",081530", true},   // a blank among them
      {"20240131000000",
       "\xB9"
       "9000101081530",
       "20240131,", true},                             // a superscript one
      {"infinity", "0044-03-15 12:00:00", ",", true},  // both: named once
      {"10000-01-01 10:08:0", "kein Datum", ",", true},
  };
  for (const bool verbose : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.dtm) + " / " + c.uhr + (verbose ? " /D" : ""));
      std::remove(export_.c_str());
      Fields f = Typical();
      f.dtm = c.dtm;
      f.uhr = c.uhr;
      BewRecord b = MakeBooking(f);
      int32_t counter = 0;
      int64_t line_size = 0;
      TransferSaid said;
      said.date_unreadable = !c.unreadable;  // each call sets it afresh
      ASSERT_EQ(TransferBookingHeld(b, export_file_, verbose, counter, line_size, said),
                TransferResult::kExported);
      std::string date = c.date;
      // The date field is the first eight digits of BewDtm and the time field is the last six of
      // BewUhr; an unreadable text leaves its field empty.
      const std::string line = "4711,0001," + date + ",7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n";
      EXPECT_EQ(ReadFile(export_), line);
      // line_size reports the number of bytes in the line written.
      EXPECT_EQ(line_size, static_cast<int64_t>(line.size()));
      EXPECT_STREQ(said.protocol.data(), ("4711," + date + ",T01,L1,K, 7, dta").c_str());
      // date is rewritten only here, after the line and the protocol entry have used it with its
      // comma; the console line shows date and time separated by a blank.
      const std::string console =
          "ID: 4711, Buchung vom " + date.replace(date.find(','), 1, " ") + "  uebergeben\n";
      EXPECT_STREQ(said.console.data(), verbose ? console.c_str() : "");
      EXPECT_EQ(said.date_unreadable, c.unreadable);
    }
  }
  // A line that cannot be written holds no date to name.
  ExportFile missing;
  // The missing directory makes the write fail.
  missing.path = dir_.File("missing/BEWDATA.dat");
  missing.env = &platform::DefaultEnv();
  Fields f = Typical();
  f.dtm = "kein Datum";
  BewRecord b = MakeBooking(f);
  int32_t counter = 0;
  int64_t line_size = 0;
  TransferSaid said;
  said.date_unreadable = true;
  EXPECT_EQ(TransferBookingHeld(b, missing, true, counter, line_size, said),
            TransferResult::kWriteFailed);
  // TransferBookingHeld clears the flag that was set to true above.
  EXPECT_FALSE(said.date_unreadable);
}

TEST_F(TransferTest, FilteredBookingLeavesNoTrace) {
  Fields f = Typical();
  f.era = "205";
  BewRecord b = MakeBooking(f);
  StdoutCapture console(dir_.File("stdout"));
  int32_t counter = 5;
  // BewEra 205 under dta is filtered: there is no console line even in verbose mode, the counter
  // stays, and neither file is created.
  EXPECT_EQ(TransferBooking(b, export_file_, true, counter), TransferResult::kFiltered);
  EXPECT_EQ(console.Finish(), "");
  EXPECT_EQ(counter, 5);
  EXPECT_FALSE(FileExists(export_));
  EXPECT_FALSE(FileExists(log_));
}

TEST_F(TransferTest, MissingLogDirectoryChangesNothingElse) {
  // The protocol's directory does not exist, yet the booking is still exported and counted, and
  // the directory is not created.
  SetProtocolPaths(dir_.File("no/log.txt").c_str(), dir_.File("no/bak.txt").c_str());
  BewRecord b = MakeBooking(Typical());
  int32_t counter = 0;
  EXPECT_EQ(TransferBooking(b, export_file_, false, counter), TransferResult::kExported);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(ReadFile(export_),
            "4711,0001,20240131,081530,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n");
  EXPECT_FALSE(FileExists(dir_.File("no")));
}

// What the caller and the protocol see of a line that was not written.
void ExpectWriteFailed(const std::string& export_path, const std::string& log_path,
                       const std::string& console_file) {
  // Counter 9 must survive, and verbose mode must print nothing, because the line was not written.
  BewRecord b = MakeBooking(Typical());
  int32_t counter = 9;
  StdoutCapture console(console_file);
  ExportFile export_file;
  export_file.path = export_path;
  export_file.env = &platform::DefaultEnv();
  EXPECT_EQ(TransferBooking(b, export_file, true, counter), TransferResult::kWriteFailed);
  EXPECT_EQ(console.Finish(), "");
  EXPECT_EQ(counter, 9);
  // The protocol holds only the failure message for booking 4711.
  EXPECT_EQ(ReadFile(log_path), kWriteFailed4711);
}

TEST_F(TransferTest, ExportFileThatCannotBeOpenedIsReported) {
  ::mkdir(dir_.File("folder").c_str(), 0755);
  WriteFile(dir_.File("plain"), "x");
  // Three paths that cannot be opened for writing: one under a missing directory, a directory
  // itself, and one under a regular file.
  for (const char* name : {"missing/BEWDATA.dat", "folder", "plain/BEWDATA.dat"}) {
    SCOPED_TRACE(name);
    std::remove(log_.c_str());
    ExpectWriteFailed(dir_.File(name), log_, dir_.File("stdout"));
  }
  // The regular file in the way keeps its content.
  EXPECT_EQ(ReadFile(dir_.File("plain")), "x");
}

// Runs body in a child process and returns its exit status; gtest failures
// in the child turn into a nonzero status.
template <typename Body>
int InChild(Body body) {
  // Flushing first keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The child leaves with _exit, so no exit handlers or gtest reporting run there, and its own
  // failures become status 1.
  if (pid == 0) {
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal returns 128 plus the signal number, so it never reads as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(TransferTest, ExportDirectoryWithoutWriteRightIsReported) {
  // Root may write anywhere, so the child gives up root first.
  std::string out = dir_.File("out");
  std::string logs = dir_.File("logs");
  // The export directory has no write bit. The log directory and the test directory get theirs
  // through chmod, because mkdir's mode is reduced by the umask.
  ASSERT_EQ(::mkdir(out.c_str(), 0555), 0);
  ASSERT_EQ(::mkdir(logs.c_str(), 0777), 0);
  ::chmod(logs.c_str(), 0777);
  ::chmod(dir_.path().c_str(), 0755);
  std::string log = logs + "/log.txt";
  SetProtocolPaths(log.c_str(), (logs + "/bak.txt").c_str());

  int status = InChild([&] {
    // A root child switches to another group and user, group first because after setuid it could
    // no longer change its group; status 3 means the switch failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ExpectWriteFailed(out + "/BEWDATA.dat", log, logs + "/stdout");
  });
  EXPECT_EQ(status, 0);
  // The parent, with no restriction, checks that the file was not created and that the failure
  // reached the protocol.
  EXPECT_FALSE(FileExists(out + "/BEWDATA.dat"));
  EXPECT_EQ(ReadFile(log), kWriteFailed4711);
}

TEST_F(TransferTest, LineCutOffPartWayIsRemovedAndReported) {
  const std::string earlier(200, 'e');
  WriteFile(export_, earlier + "\n");
  // The limit lets 20 bytes of the next line through, then the write fails.
  int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The file holds 201 bytes (200 'e' plus a newline), so a limit of 221 lets the first 20 bytes
    // of the next line through. SIGXFSZ is ignored above, so the write fails with an error instead
    // of killing the child.
    rlimit limit{201 + 20, 201 + 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    ExpectWriteFailed(export_, log_, dir_.File("stdout"));
  });
  EXPECT_EQ(status, 0);
  // The partial line is gone, and the file is back to its 201 bytes.
  EXPECT_EQ(ReadFile(export_), earlier + "\n");
  EXPECT_EQ(ReadFile(log_), kWriteFailed4711);

  // The file takes the next line whole once there is room again.
  BewRecord b = MakeBooking(Typical());
  int32_t counter = 0;
  // This call runs in the parent, which has no size limit.
  EXPECT_EQ(TransferBooking(b, export_file_, false, counter), TransferResult::kExported);
  EXPECT_EQ(ReadFile(export_),
            earlier + "\n4711,0001,20240131,081530,7,T01,L1,K,Kst 12,Q,,,204,E9,F1,dta,Rest\n");
}

TEST_F(TransferTest, AppendExportLineReportsEachOutcome) {
  // The result is the number of bytes written, 4 for "a,b\n"; a line that cannot be written gives
  // 0.
  EXPECT_EQ(AppendExportLine(export_file_, "a,b\n"), 4);
  EXPECT_EQ(AppendExportLine(export_file_, "c,d\n"), 4);
  ExportFile missing;
  missing.path = dir_.File("missing/x");
  missing.env = &platform::DefaultEnv();
  EXPECT_EQ(AppendExportLine(missing, "e\n"), 0);
  EXPECT_EQ(ReadFile(export_), "a,b\nc,d\n");

  int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The file holds 8 bytes, so the limit of 10 cuts the 11-byte line short and the write fails.
    rlimit limit{10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    EXPECT_EQ(AppendExportLine(export_file_, "0123456789\n"), 0);  // 2 bytes fit
  });
  EXPECT_EQ(status, 0);
  // The 2 bytes written in the child are removed again.
  EXPECT_EQ(ReadFile(export_), "a,b\nc,d\n");
}

}  // namespace
