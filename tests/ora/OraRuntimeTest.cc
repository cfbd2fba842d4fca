// The Oracle backend against the recording stand-in of the client library,
// loaded through the backend's own run-time loading path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeOciFixture.h"
#include "db/SqlStatus.h"

namespace {

using FakeOciTest = FakeOciSession;

// The 17 output buffers of a fetch, sharing one indicator as the caller does.
struct FetchBuffers {
  std::vector<std::vector<char>> columns;
  std::vector<SqlHostVar> vars;
  // Starts non-zero so that a fetch visibly overwrites it; the null-column test expects 0 after
  // the row.
  int16_t shared_indicator = 7;
  FetchBuffers() {
    // Each column buffer is pre-filled with 'X', so a column the fetch never writes reads back as
    // X's rather than as an empty text.
    for (int32_t size : kSelectSizes) columns.emplace_back(static_cast<size_t>(size), 'X');
    for (auto& column : columns) {
      // The last byte stays a terminator, so operator[] reads a bounded string even when the fetch
      // wrote nothing into that buffer.
      column.back() = '\0';  // filled with X: a NULL column must not keep them
      // All 17 host variables point at the one shared_indicator. After a fetch it holds whatever
      // the backend wrote for the last column.
      vars.push_back({column.data(), static_cast<int32_t>(column.size()), SqlDir::kOut,
                      kSqlTypeString, &shared_indicator});
    }
  }
  // Reads up to the first NUL, so the value is exactly what the backend wrote before its
  // terminator.
  std::string operator[](size_t i) const { return std::string(columns[i].data()); }
  // Every fetch passes the cursor's own text. A different text is answered as cursor not open, as
  // the misuse test shows.
  int32_t Fetch() { return RunSql(SqlKind::kFetch, kBookingCursorText, vars); }
};

// Holds the five key texts of a transfer mark. Their sizes 51, 9, 20, 20 and 4 reappear as the
// bind sizes the mark test expects.
struct MarkKey {
  Text<51> idn;
  Text<9> sto;
  Text<20> dtm;
  Text<20> uhr;
  Text<4> lfn;
  // Declared after the Text members on purpose: members initialize in declaration order, so the
  // In() calls see constructed buffers only while vars stays last.
  std::array<SqlHostVar, 5> vars;
  MarkKey(std::string_view i, std::string_view s, std::string_view d, std::string_view u,
          std::string_view l)
      : idn(i),
        sto(s),
        dtm(d),
        uhr(u),
        lfn(l),
        vars{idn.In(), sto.In(), dtm.In(), uhr.In(), lfn.In()} {}
  // Always passes kMarkTransferText. What actually reaches the client is kMarkSentText or
  // kMarkByAddressSent, depending on the cursor's last row.
  int32_t Mark() { return RunSql(SqlKind::kUpdate, kMarkTransferText, vars); }
};

// One value per select column in select order. Index 2 is the IDN, 3 the Sto, 4 and 5 the two time
// stamps and 6 the Lfn, which is the order MarkKey takes them in.
const std::vector<std::string> kFullRow = {"T1",
                                           "L1",
                                           "4711",
                                           "S",
                                           "20240305070902",
                                           "20240305071500",
                                           "1",
                                           "A",
                                           "01",
                                           "ERA",
                                           "K",
                                           "B",
                                           "ERQ",
                                           "KST",
                                           "Q1",
                                           "SRC",
                                           "RES"};

TEST_F(FakeOciTest, LoginSendsTheConnectPartsAndTheSchemaStatementAsTheyStand) {
  ASSERT_EQ(Login("scott/tiger@ORCL"), 0);

  const auto env = Calls("EnvNlsCreate");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_TRUE(env[0].Has("charset=178")) << "texts travel as Windows-1252";
  const auto logon = Calls("Logon");
  ASSERT_EQ(logon.size(), 1u);
  EXPECT_EQ(logon[0].Get("user"), "[scott]");
  EXPECT_EQ(logon[0].Get("password"), "[tiger]");
  EXPECT_EQ(logon[0].Get("db"), "[ORCL]");

  // A single Prepare and Execute after logon: the schema statement is the only statement Login
  // sends.
  const auto prepare = Calls("Prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0].Get("text"), kSchemaText);
  EXPECT_EQ(prepare[0].Get("language"), "1");
  const auto execute = Calls("Execute");
  ASSERT_EQ(execute.size(), 1u);
  EXPECT_EQ(execute[0].Get("iters"), "1");
  EXPECT_EQ(execute[0].Get("mode"), "0");
}

TEST_F(FakeOciTest, ConnectTextIsSplitAtTheFirstSlashAndTheLastAt) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    const char* db;
  };
  // Worked split: in "U/p@w@host:1521/XE" the first slash follows U and the last '@' precedes
  // host. The password is therefore "p@w", and the slash inside the database part is kept.
  const Case cases[] = {
      {"U/P@", "[U]", "[P]", "[]"},  // empty NET8: the client's default database
      {"U/p/w@svc", "[U]", "[p/w]", "[svc]"},
      {"U/p@w@host:1521/XE", "[U]", "[p@w]", "[host:1521/XE]"},
      {"/@", "[]", "[]", "[]"},
  };
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(ConnectAs(c.text), 0) << c.text;
    const auto logon = Calls("Logon");
    ASSERT_EQ(logon.size(), 1u) << c.text;
    EXPECT_EQ(logon[0].Get("user"), c.user) << c.text;
    EXPECT_EQ(logon[0].Get("password"), c.password) << c.text;
    EXPECT_EQ(logon[0].Get("db"), c.db) << c.text;
  }
  // These fail the split: no slash, no '@', a slash only after the last '@', and an empty text.
  // None of them reaches a logon.
  for (const char* bad : {"UP@S", "U/P", "U@S/P", ""}) {
    ClearLog();
    EXPECT_EQ(ConnectAs(bad), kSqlErrBadConnectText) << bad;
    EXPECT_TRUE(Calls("Logon").empty()) << bad;
  }
}

TEST_F(FakeOciTest, ScriptedOraErrorsBecomeNegatedOraNumbers) {
  // A script line is tab-separated: what happens, at which call, and the number. A scripted ORA
  // error 1017 surfaces as -1017.
  Script("error\tlogon\t1017\n");
  EXPECT_EQ(ConnectAs("scott/wrong@ORCL"), -1017);
  // The session is only kept on a successful logon, so the commit is refused locally rather than
  // sent.
  EXPECT_EQ(RunSql(SqlKind::kCommit), kSqlErrNotConnected) << "a failed logon leaves no session";

  Script("error\texecute:ALTER SESSION\t1435\n");
  // An error on the schema statement fails the whole Login with that statement's negated number.
  EXPECT_EQ(Login(), -1435);

  // Three errors aimed at three different steps. Login still succeeds because none of them matches
  // the logon or the schema statement.
  Script("error\texecute:update\t54\nerror\texecute:delete\t60\nerror\tcommit\t3113\n");
  ASSERT_EQ(Login(), 0);
  MarkKey key("4711", "S", "20240305070902", "20240305071500", "1");
  EXPECT_EQ(key.Mark(), -54);
  EXPECT_EQ(RunSql(SqlKind::kDelete, kDeleteOldText), -60);
  EXPECT_EQ(RunSql(SqlKind::kCommit), -3113);
}

// kSysDateText carries an INTO clause. The backend swaps in kSysDateQuery and defines one 20-byte
// output at position 1.
TEST_F(FakeOciTest, SelectIntoSendsTheQueryWithoutIntoAndDefinesOneStringOfTwentyBytes) {
  Script("single\t05.03.2024 07:09:02\n");
  ASSERT_EQ(Login(), 0);
  Text<20> now;
  SqlHostVar var = now.Out();
  EXPECT_EQ(RunSql(SqlKind::kSelectInto, kSysDateText, std::span(&var, 1)), 0);
  EXPECT_EQ(now.str(), "05.03.2024 07:09:02");

  const auto prepare = Calls("Prepare");
  // Two prepares: the schema statement from Login, then the query.
  ASSERT_EQ(prepare.size(), 2u);
  EXPECT_EQ(prepare[1].Get("text"), kSysDateQuery);
  const auto define = Calls("Define");
  ASSERT_EQ(define.size(), 1u);
  EXPECT_EQ(define[0].Get("pos"), "1");
  EXPECT_EQ(define[0].Get("size"), "20");
  EXPECT_EQ(define[0].Get("type"), "5");
  EXPECT_EQ(Calls("Execute").back().Get("iters"), "1");
}

// The stand-in refuses embedded SQL as a server does, and the backend sends
// no select-into text it does not know.
TEST_F(FakeOciTest, IntoClauseNeverReachesTheServer) {
  Script("single\t05.03.2024 07:09:02\n");
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(RunSql(SqlKind::kOpen, kSysDateText), -905) << "the stand-in must refuse INTO";
  ClearLog();

  Text<20> now("earlier");
  SqlHostVar var = now.Out();
  const std::string_view other = "select USER into :b0  from dual";
  // An unknown select-into text is refused before any prepare, and the output buffer keeps its old
  // contents.
  EXPECT_EQ(RunSql(SqlKind::kSelectInto, other, std::span(&var, 1)), kSqlErrUnknownStatement);
  EXPECT_EQ(now.str(), "earlier");
  EXPECT_TRUE(Calls("Prepare").empty());
  EXPECT_TRUE(Calls("Execute").empty());
}

TEST_F(FakeOciTest, SelectIntoWithoutRowIsNotFound) {
  ASSERT_EQ(Login(), 0);
  Text<20> now("earlier");
  SqlHostVar var = now.Out();
  // No "single" line is scripted, so no row comes back. The result is kSqlNotFound and the output
  // is left untouched.
  EXPECT_EQ(RunSql(SqlKind::kSelectInto, kSysDateText, std::span(&var, 1)), kSqlNotFound);
  EXPECT_EQ(now.str(), "earlier");
}

TEST_F(FakeOciTest, CursorPrefetchesManyRowsAndHandsOutOneRowPerFetch) {
  Script(CursorScriptRow(kFullRow) + CursorScriptRow(kFullRow) + CursorScriptRow(kFullRow));
  ASSERT_EQ(Login(), 0);
  ClearLog();
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);

  const auto calls = Calls();
  const auto prepare = Calls("Prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0].Get("text"), kBookingCursorSent);
  const auto attr = Calls("AttrSet");
  ASSERT_EQ(attr.size(), 1u);
  EXPECT_EQ(attr[0].Get("attr"), "11");
  // The prefetch count is checked only as a lower bound of 100, not as an exact value.
  EXPECT_GE(std::stoi(attr[0].Get("value")), 100);
  const auto execute = Calls("Execute");
  ASSERT_EQ(execute.size(), 1u);
  EXPECT_EQ(execute[0].Get("iters"), "0") << "the open runs the query without fetching";
  // Log order is compared through iterator positions: the first AttrSet must precede the first
  // Execute.
  EXPECT_LT(
      std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.name == "AttrSet"; }),
      std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.name == "Execute"; }))
      << "the prefetch is set before the query runs";

  FetchBuffers row;
  // Three scripted rows give three successful fetches. Both fetches after the end report
  // kSqlNotFound.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(row.Fetch(), 0) << "row " << i;
    EXPECT_EQ(row[2], "4711");
    EXPECT_EQ(row[16], "RES");
  }
  EXPECT_EQ(row.Fetch(), kSqlNotFound);
  EXPECT_EQ(row.Fetch(), kSqlNotFound);

  const auto fetches = Calls("Fetch");
  // Five fetches means three rows plus the two attempts past the end. Each one reaches the client
  // asking for one row.
  ASSERT_EQ(fetches.size(), 5u);
  for (const Call& f : fetches) {
    EXPECT_EQ(f.Get("nrows"), "1");
    EXPECT_EQ(f.Get("orientation"), "2");
  }
  EXPECT_EQ(RunSql(SqlKind::kClose, kBookingCursorText), 0);
  // Closing the cursor ends in a handle being freed.
  EXPECT_EQ(Calls("HandleFree").back().Get("type"), "4");
}

TEST_F(FakeOciTest, FetchDefinesTheRecordSizesInSelectOrderAndTheRowAddressAfterThem) {
  Script(CursorScriptRow(kFullRow));
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);
  FetchBuffers row;
  ASSERT_EQ(row.Fetch(), 0);
  ASSERT_EQ(row.Fetch(), kSqlNotFound);

  const auto defines = Calls("Define");
  // 18 defines: 17 for the columns and one more for the row address, all set up once at the first
  // fetch.
  ASSERT_EQ(defines.size(), 18u) << "defined once for the cursor, not again per fetch";
  for (size_t i = 0; i < defines.size(); ++i) {
    EXPECT_EQ(defines[i].Get("pos"), std::to_string(i + 1));
    // Position 18 lies past kSelectSizes; it is the row address, defined with 4001 bytes.
    const int32_t size = i < kSelectSizes.size() ? kSelectSizes[i] : 4001;
    EXPECT_EQ(defines[i].Get("size"), std::to_string(size)) << "column " << i + 1;
    EXPECT_EQ(defines[i].Get("type"), "5");
    EXPECT_EQ(defines[i].Get("ind"), "yes") << "a NULL column must not be an error";
  }
  for (size_t i = 0; i < kFullRow.size(); ++i) EXPECT_EQ(row[i], kFullRow[i]) << "column " << i + 1;
}

TEST_F(FakeOciTest, NullColumnsReadEmptyAndLongValuesAreCutToTheBuffer) {
  std::vector<std::string> values = kFullRow;
  values[13] = "\\N";  // BewKst
  values[4] = "\\N";   // BewDtm
  // Two bytes hold one character plus the terminator, so "KZ" comes back as "K".
  values[10] = "KZ";   // BewKze: one character fits its 2 bytes
  // 300 characters, but only 255 come back: the value is cut to what the first buffer holds.
  values[0] = std::string(300, 'T');
  Script(CursorScriptRow(values) + CursorScriptRow(kFullRow));
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);

  FetchBuffers row;
  ASSERT_EQ(row.Fetch(), 0);
  EXPECT_EQ(row[13], "");
  EXPECT_EQ(row[4], "");
  EXPECT_EQ(row[10], "K");
  EXPECT_EQ(row[0], std::string(255, 'T'));
  EXPECT_EQ(row[12], "ERQ");
  // The shared indicator keeps the last column's state, and BewRes is present, so it reads 0.
  EXPECT_EQ(row.shared_indicator, 0) << "the last column (BewRes) is not NULL";

  ASSERT_EQ(row.Fetch(), 0);
  // Column 13 was NULL in the first row. The second row must show its real value, not an empty
  // text left behind.
  EXPECT_EQ(row[13], "KST") << "nothing of a NULL survives into the next row";
}

TEST_F(FakeOciTest, FetchErrorAndCursorMisuse) {
  // Two rows, then an error on the second fetch. The first fetch succeeds and the second returns
  // -1555.
  Script(CursorScriptRow(kFullRow) + CursorScriptRow(kFullRow) + "error\tfetch:2\t1555\n");
  ASSERT_EQ(Login(), 0);
  FetchBuffers row;
  // Fetch and close before any open are both refused as cursor not open.
  EXPECT_EQ(row.Fetch(), kSqlErrCursorNotOpen);
  EXPECT_EQ(RunSql(SqlKind::kClose, kBookingCursorText), kSqlErrCursorNotOpen);
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);
  EXPECT_EQ(row.Fetch(), 0);
  EXPECT_EQ(row.Fetch(), -1555);
  // A fetch naming another text does not reach the open cursor.
  EXPECT_EQ(RunSql(SqlKind::kFetch, "select other", row.vars), kSqlErrCursorNotOpen);
  EXPECT_EQ(RunSql(SqlKind::kClose, kBookingCursorText), 0);
  // After the close the cursor is gone, so fetching is refused again.
  EXPECT_EQ(row.Fetch(), kSqlErrCursorNotOpen);
}

TEST_F(FakeOciTest, MarkIsSentMappedWithTheKeyBoundToEachOfItsPlaceholders) {
  // The scripted row count of 2 surfaces in sqlca.sqlerrd[2] after the mark.
  Script("rowcount\tupdate\t2\n");
  ASSERT_EQ(Login(), 0);
  // An empty BewIDN arrives as one blank: Oracle reads an empty text as NULL.
  MarkKey key(" ", "S", "20240305070902", "20240305071500", "1");
  EXPECT_EQ(key.Mark(), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 2);

  const auto prepare = Calls("Prepare");
  ASSERT_EQ(prepare.size(), 2u);
  EXPECT_EQ(prepare[1].Get("text"), kMarkSentText);
  // Seven placeholders, each bound once, to the host variable it compares.
  const auto binds = Calls("Bind");
  // Seven binds for five host variables: the IDN fills the first three placeholders, which is why
  // its 51 bytes and its blank appear three times.
  ASSERT_EQ(binds.size(), 7u);
  const char* sizes[] = {"51", "51", "51", "9", "20", "20", "4"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(binds[i].Get("pos"), std::to_string(i + 1));
    EXPECT_EQ(binds[i].Get("size"), sizes[i]);
    EXPECT_EQ(binds[i].Get("type"), "5");
    EXPECT_EQ(binds[i].Get("ind"), "none");
  }
  std::vector<std::string> values;
  for (const Call& c : Calls("BindValue")) values.push_back(c.Get("value"));
  EXPECT_EQ(values, (std::vector<std::string>{"[ ]", "[ ]", "[ ]", "[S]", "[20240305070902]",
                                              "[20240305071500]", "[1]"}));

  // Any other update is sent as it stands, one bind per host variable.
  const size_t binds_before = Calls("Bind").size();
  // Any update text the backend does not map goes out unchanged, with exactly one bind.
  constexpr std::string_view kOther = "update KELDOMAR.Zkr321Bew set BewUkz=4 where BewIDN=:b0";
  Text<51> idn("4711");
  SqlHostVar var = idn.In();
  EXPECT_EQ(RunSql(SqlKind::kUpdate, kOther, std::span(&var, 1)), 0);
  EXPECT_EQ(Calls("Prepare").back().Get("text"), kOther);
  EXPECT_EQ(Calls("Bind").size(), binds_before + 1);
}

// The mark given exactly the key the cursor delivered last goes by the
// row's address; any other key, and every key once the cursor has moved on
// or gave no address, by the mapped text.
TEST_F(FakeOciTest, MarkOfTheRowDeliveredLastGoesByItsAddress) {
  std::vector<std::string> padded = kFullRow;
  // The stored Sto has trailing blanks, yet the key "S" still counts as the delivered row. The
  // comparison uses the trimmed value the fetch handed out.
  padded[3] = "S  ";  // BewSto as stored; the fetch hands it out trimmed
  // The first row carries an address and the second has none ("\\N").
  Script(CursorScriptRow(padded, "AAASdQAAEAAAACXAAA") + CursorScriptRow(kFullRow, "\\N"));
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);
  FetchBuffers row;
  ASSERT_EQ(row.Fetch(), 0);
  // Clears the open and fetch calls, so only the mark's own calls are checked.
  ClearLog();

  MarkKey delivered("4711", "S", "20240305070902", "20240305071500", "1");
  EXPECT_EQ(delivered.Mark(), 0);
  EXPECT_EQ(Calls("Prepare").back().Get("text"), kMarkByAddressSent);
  auto binds = Calls("Bind");
  ASSERT_EQ(binds.size(), 1u);
  // The address is bound with the same 4001 bytes as its define.
  EXPECT_EQ(binds[0].Get("size"), "4001");
  EXPECT_EQ(binds[0].Get("type"), "5");
  EXPECT_EQ(Calls("BindValue").back().Get("value"), "[AAASdQAAEAAAACXAAA]");

  // Only the IDN differs from the delivered row, and that is enough to fall back to the mapped
  // text.
  MarkKey other("4712", "S", "20240305070902", "20240305071500", "1");
  EXPECT_EQ(other.Mark(), 0);
  EXPECT_EQ(Calls("Prepare").back().Get("text"), kMarkSentText);

  // The next row has no address: its mark goes by its key.
  ASSERT_EQ(row.Fetch(), 0);
  const size_t prepared = Calls("Prepare").size();
  EXPECT_EQ(delivered.Mark(), 0);
  // The mapped text was already prepared for the mark above, so it is reused here.
  EXPECT_EQ(Calls("Prepare").size(), prepared) << "each text is prepared once";
  // "[1]" is the Lfn, bound to the seventh and last placeholder.
  EXPECT_EQ(Calls("BindValue").back().Get("value"), "[1]") << "the mapped text's last key value";

  // Past the end nothing is delivered any more.
  ASSERT_EQ(row.Fetch(), kSqlNotFound);
  ClearLog();
  EXPECT_EQ(delivered.Mark(), 0);
  // Seven binds after the log was cleared: binding is repeated on each execution even when the
  // text is not prepared again.
  EXPECT_EQ(Calls("Bind").size(), 7u);
}

TEST_F(FakeOciTest, UpdateAndDeleteCountTheRowsTheyChanged) {
  Script("rowcount\tdelete\t3\n");
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(RunSql(SqlKind::kDelete, kDeleteOldText), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 3);
  EXPECT_EQ(Calls("Prepare").back().Get("text"), kDeleteOldText);
  // After the delete, the count is read back from the client rather than computed locally.
  EXPECT_EQ(Calls("AttrGet").back().Get("attr"), "9");

  // No row changed is not an error of the layer: the count says it.
  Script("rowcount\tupdate\t0\nrowcount\tdelete\t0\n");
  ASSERT_EQ(Login(), 0);
  MarkKey key("4711", "S", "20240305070902", "20240305071500", "1");
  EXPECT_EQ(key.Mark(), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_EQ(RunSql(SqlKind::kDelete, kDeleteOldText), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  Text<20> now;
  SqlHostVar var = now.Out();
  // The return value is ignored here. Only the count reset by this statement matters.
  RunSql(SqlKind::kSelectInto, kSysDateText, std::span(&var, 1));
  EXPECT_EQ(sqlca.sqlerrd[2], 0) << "the count belongs to the last statement only";
}

// Runs the whole job flow (time, cursor, marks, close, delete) and checks that nothing commits
// until the explicit commit.
TEST_F(FakeOciTest, NothingIsCommittedBeforeTheCommit) {
  Script(CursorScriptRow(kFullRow) + CursorScriptRow(kFullRow) + "single\t05.03.2024 07:09:02\n");
  ASSERT_EQ(Login(), 0);
  Text<20> now;
  SqlHostVar now_var = now.Out();
  ASSERT_EQ(RunSql(SqlKind::kSelectInto, kSysDateText, std::span(&now_var, 1)), 0);
  ASSERT_EQ(RunSql(SqlKind::kOpen, kBookingCursorText), 0);
  FetchBuffers row;
  // Each delivered row is marked with its own key while the cursor is still on it.
  while (row.Fetch() == 0) {
    MarkKey key(row[2], row[3], row[4], row[5], row[6]);
    ASSERT_EQ(key.Mark(), 0);
  }
  ASSERT_EQ(RunSql(SqlKind::kClose, kBookingCursorText), 0);
  ASSERT_EQ(RunSql(SqlKind::kDelete, kDeleteOldText), 0);

  EXPECT_TRUE(Calls("Commit").empty());
  EXPECT_TRUE(Calls("Rollback").empty());
  for (const Call& execute : Calls("Execute"))
    EXPECT_EQ(execute.Get("mode"), "0") << "never OCI_COMMIT_ON_SUCCESS";

  ASSERT_EQ(RunSql(SqlKind::kCommit), 0);
  const auto commits = Calls("Commit");
  ASSERT_EQ(commits.size(), 1u);
  // The commit must be the very last call the client sees.
  EXPECT_EQ(Calls().back().name, "Commit");
}

TEST_F(FakeOciTest, ReconnectRollsBackTheOldWorkBeforeLoggingOff) {
  ASSERT_EQ(Login(), 0);
  MarkKey key("4711", "S", "20240305070902", "20240305071500", "1");
  ASSERT_EQ(key.Mark(), 0);
  ClearLog();
  ASSERT_EQ(ConnectAs("scott/tiger@OTHER"), 0);

  std::vector<std::string> names;
  for (const Call& c : Calls())
    if (c.name == "Rollback" || c.name == "Logoff" || c.name == "Logon" || c.name == "Commit")
      names.push_back(c.name);
  // The old session's work is rolled back before logoff, and no commit appears anywhere in the
  // reconnect.
  EXPECT_EQ(names, (std::vector<std::string>{"Rollback", "Logoff", "Logon"}));
  EXPECT_EQ(Calls("HandleFree").size(), 4u)
      << "schema statement, update, error handle, environment";
}

TEST_F(FakeOciTest, StatementsNeedAConnectionAndFittingHostVariables) {
  // Without a session every kind is refused before any client call, which is why the log stays
  // empty.
  for (SqlKind kind : {SqlKind::kExecute, SqlKind::kOpen, SqlKind::kDelete, SqlKind::kCommit})
    EXPECT_EQ(RunSql(kind, kDeleteOldText), kSqlErrNotConnected);
  EXPECT_TRUE(Calls().empty());

  ASSERT_EQ(Login(), 0);
  ClearLog();
  // An input text without its terminator would be read past its buffer.
  MarkKey key("4711", "S", "20240305070902", "20240305071500", "1");
  // Filling the buffer removes its terminator, and the mark is refused before anything executes.
  key.lfn.buf.fill('9');
  EXPECT_EQ(key.Mark(), kSqlErrBadHostVars);
  Text<20> out;
  // An output buffer passed as input does not fit a select-into, so it is refused.
  SqlHostVar as_in = out.In();
  EXPECT_EQ(RunSql(SqlKind::kSelectInto, kSysDateText, std::span(&as_in, 1)), kSqlErrBadHostVars);
  EXPECT_TRUE(Calls("Execute").empty());
}

TEST_F(FakeOciTest, ExecuteWithoutPrepareFails) {
  ASSERT_EQ(ConnectAs("scott/tiger@ORCL"), 0);
  // No text has been prepared on this connection, so the bare execute fails.
  EXPECT_EQ(RunSql(SqlKind::kExecute), kSqlErrNothingPrepared);
}

}  // namespace
