// The Oracle backend of the SQL runtime layer, over the Oracle Call
// Interface. The statement texts run as they stand, except a select-into,
// whose query is taken from a fixed table, the booking cursor, which also
// selects each row's address for the runtime, and the mark, which is sent
// by that address for the row the cursor delivered last and as the mapped
// text below for any other key; every host variable is an external STRING
// of its caller's size.
// Statements execute in the default mode, so nothing is committed until
// kCommit calls the commit.
#include "db/ora/OraBackend.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/DeliveredKey.h"
#include "db/MarkWindow.h"
#include "db/RowWitness.h"
#include "db/SqlBackend.h"
#include "db/SqlStatus.h"
#include "db/StatementTexts.h"
#include "db/WitnessText.h"
#include "db/ora/OraPlan.h"
#include "db/ora/OraProbe.h"
#include "db/ora/OraSession.h"

using namespace oci;

namespace {

// Rows the client fetches per round trip while kFetch hands out one.
constexpr ub4 kPrefetchRows = 500;

const OraText* AsOraText(std::string_view text) {
  return reinterpret_cast<const OraText*>(text.data());
}

// Makes every output a text within its buffer; a NULL column reads empty.
// The client has converted each value to the session's Windows-1252 (with
// its replacement character for what that lacks) and put it into the
// buffer up to a terminator; a line feed or carriage return there becomes a
// blank. Returns what that changed.
uint32_t FinishOutputs(std::span<SqlHostVar> vars, const std::vector<sb2>& indicators) {
  uint32_t changes = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    const bool is_null = indicators[i] == -1;
    if (is_null) vars[i].addr[0] = '\0';
    vars[i].addr[vars[i].size - 1] = '\0';
    if (vars[i].indicator != nullptr) *vars[i].indicator = is_null ? -1 : 0;
    changes |= BlankLineBreaksInPlace(vars[i]);
  }
  return changes;
}

int32_t DefineOutputs(OraSession& s, OCIStmt* stmt, std::span<SqlHostVar> vars,
                      std::vector<sb2>& indicators) {
  indicators.assign(vars.size(), 0);
  for (size_t i = 0; i < vars.size(); ++i) {
    OCIDefine* define = nullptr;
    const sword rc =
        s.api->DefineByPos(stmt, &define, s.error.get(), static_cast<ub4>(i + 1), vars[i].addr,
                           vars[i].size, SQLT_STR, &indicators[i], nullptr, nullptr, OCI_DEFAULT);
    if (int32_t status = s.Status(rc); status != 0) return status;
  }
  return 0;
}

// Binds position p (1, 2, ...) to vars[var_of_position[p - 1]], or to
// vars[p - 1] when no map is given.
int32_t BindInputs(OraSession& s, OCIStmt* stmt, std::span<SqlHostVar> vars,
                   std::span<const uint8_t> var_of_position = {}) {
  const size_t positions = var_of_position.empty() ? vars.size() : var_of_position.size();
  for (size_t p = 0; p < positions; ++p) {
    const size_t i = var_of_position.empty() ? p : var_of_position[p];
    if (i >= vars.size()) return kSqlErrBadHostVars;
    OCIBind* bind = nullptr;
    const sword rc = s.api->BindByPos(stmt, &bind, s.error.get(), static_cast<ub4>(p + 1),
                                      vars[i].addr, vars[i].size, SQLT_STR, nullptr, nullptr,
                                      nullptr, 0, nullptr, OCI_DEFAULT);
    if (int32_t status = s.Status(rc); status != 0) return status;
  }
  return 0;
}

int32_t Prepare(OraSession& s, std::string_view text, StmtHandle& out) {
  void* stmt = nullptr;
  sword rc = s.api->HandleAlloc(s.env.get(), &stmt, OCI_HTYPE_STMT, 0, nullptr);
  if (rc != OCI_SUCCESS || stmt == nullptr) return kOraErrEnvironment;
  StmtHandle handle(static_cast<OCIStmt*>(stmt), {s.api});
  rc = s.api->StmtPrepare(handle.get(), s.error.get(), AsOraText(text),
                          static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (int32_t status = s.Status(rc); status != 0) return status;
  out = std::move(handle);
  return 0;
}

// The statements with fixed texts run many times in a run (one mark per
// booking): each text is prepared once and its handle kept.
OCIStmt* FixedStatement(OraSession& s, std::string_view text, int32_t& status) {
  status = 0;
  if (auto found = s.fixed.find(text); found != s.fixed.end()) return found->second.get();
  StmtHandle handle;
  status = Prepare(s, text, handle);
  if (status != 0) return nullptr;
  OCIStmt* stmt = handle.get();
  s.fixed.emplace(std::string(text), std::move(handle));
  return stmt;
}

int32_t Execute(OraSession& s, OCIStmt* stmt, ub4 iterations) {
  const sword rc = s.api->StmtExecute(s.logon.get(), stmt, s.error.get(), iterations, 0, nullptr,
                                      nullptr, OCI_DEFAULT);
  return s.Status(rc);
}

// A select-into text names its outputs in an INTO clause, which is embedded
// SQL, not SQL: a server refuses it. Each known text maps to the query the
// server runs, the same text without its INTO clause; its select list
// delivers the outputs in order, defined as columns 1, 2, ...
struct SelectIntoQuery {
  std::string_view embedded;
  std::string_view query;
};
constexpr std::array<SelectIntoQuery, 1> kSelectIntoQueries = {{
    {kSysDateText, "select TO_CHAR(SYSDATE,'dd.mm.yyyy hh24:mi:ss')  from dual"},
}};

std::string_view QueryOfSelectInto(std::string_view embedded) {
  for (const SelectIntoQuery& known : kSelectIntoQueries)
    if (known.embedded == embedded) return known.query;
  return {};
}

int32_t SelectInto(OraSession& s, std::string_view text, std::span<SqlHostVar> outputs) {
  // Nothing is guessed: a text not in the table is never sent.
  const std::string_view query = QueryOfSelectInto(text);
  if (query.empty()) return kSqlErrUnknownStatement;
  int32_t status = 0;
  OCIStmt* handle = FixedStatement(s, query, status);
  if (handle == nullptr) return status;
  std::vector<sb2> indicators;
  if ((status = DefineOutputs(s, handle, outputs, indicators)) != 0) return status;
  // One iteration of a query executes it and fetches its first row.
  status = Execute(s, handle, 1);
  if (status == 0) FinishOutputs(outputs, indicators);
  return status;
}

// The booking cursor is sent with the row's address (ROWID) selected after
// the program's columns, for the runtime alone: the mark of the row just
// delivered finds it by that address. Filter, order and session stay as the
// program's text and the installation have them, so the rows and their
// order are the same.
struct AddressedQuery {
  std::string_view program;
  std::string_view sent;
};
constexpr std::array<AddressedQuery, 1> kAddressedQueries = {{
    {kBookingCursorText,
     "select BewTID ,BewLID ,BewIDN ,BewSto ,to_char(BewDtm,'yyyymmddhh24miss') "
     ",to_char(BewUhr,'yyyymmddhh24miss') ,BewLfn ,BewArt ,BewTas ,BewEra ,BewKze ,BewBer ,BewErq "
     ",BewKst ,BewQua ,BewSrc ,BewRes ,ROWID  from KELDOMAR.Zkr321Bew where ((BewUkz<>4 or BewUkz "
     "is "
     "null ) and BewIDN<>' ') order by BewIdn,BewDtm,BewUhr,BewLfn"},
}};

// True when sent is program with " ,ROWID" before its FROM clause, nothing else.
constexpr bool AddsOnlyTheAddress(std::string_view program, std::string_view sent) {
  constexpr std::string_view kAddress = " ,ROWID";
  const size_t from = program.find("  from ");
  return from != std::string_view::npos && sent.size() == program.size() + kAddress.size() &&
         sent.substr(0, from) == program.substr(0, from) &&
         sent.substr(from, kAddress.size()) == kAddress &&
         sent.substr(from + kAddress.size()) == program.substr(from);
}
static_assert(AddsOnlyTheAddress(kAddressedQueries[0].program, kAddressedQueries[0].sent));

std::string_view AddressedQueryOf(std::string_view program) {
  for (const AddressedQuery& known : kAddressedQueries)
    if (known.program == program) return known.sent;
  return {};
}

int32_t OpenCursor(OraSession& s, std::string_view text) {
  if (text.empty()) return kSqlErrBadHostVars;
  s.cursor = OraCursor{};
  const std::string_view addressed = AddressedQueryOf(text);
  StmtHandle handle;
  if (int32_t status = Prepare(s, addressed.empty() ? text : addressed, handle); status != 0)
    return status;
  ub4 prefetch = kPrefetchRows;
  sword rc = s.api->AttrSet(handle.get(), OCI_HTYPE_STMT, &prefetch, sizeof prefetch,
                            OCI_ATTR_PREFETCH_ROWS, s.error.get());
  if (int32_t status = s.Status(rc); status != 0) return status;
  // Zero iterations: the query runs, its rows wait for the fetches.
  if (int32_t status = Execute(s, handle.get(), 0); status != 0) return status;
  s.cursor.text = std::string(text);
  s.cursor.stmt = std::move(handle);
  s.cursor.selects_address = !addressed.empty();
  return 0;
}

bool IsOpenCursor(const OraSession& s, std::string_view text) {
  return s.cursor.stmt && s.cursor.text == text;
}

// Defines the caller's columns and, after them, the row's address.
int32_t DefineCursorOutputs(OraSession& s, std::span<SqlHostVar> outputs) {
  OraCursor& cursor = s.cursor;
  if (int32_t status = DefineOutputs(s, cursor.stmt.get(), outputs, cursor.indicators); status != 0)
    return status;
  if (!cursor.selects_address) return 0;
  OCIDefine* define = nullptr;
  const sword rc = s.api->DefineByPos(cursor.stmt.get(), &define, s.error.get(),
                                      static_cast<ub4>(outputs.size() + 1), cursor.address.data(),
                                      static_cast<sb4>(cursor.address.size()), SQLT_STR,
                                      &cursor.address_indicator, nullptr, nullptr, OCI_DEFAULT);
  return s.Status(rc);
}

int32_t FetchRow(OraSession& s, std::string_view text, std::span<SqlHostVar> outputs) {
  if (!IsOpenCursor(s, text)) return kSqlErrCursorNotOpen;
  OraCursor& cursor = s.cursor;
  cursor.delivered.valid = false;
  cursor.fetched_changes = 0;

  std::vector<std::pair<char*, int32_t>> buffers;
  for (const SqlHostVar& var : outputs) buffers.emplace_back(var.addr, var.size);
  if (buffers != cursor.defined) {
    cursor.defined.clear();
    if (int32_t status = DefineCursorOutputs(s, outputs); status != 0) return status;
    cursor.defined = std::move(buffers);
  }
  const sword rc =
      s.api->StmtFetch2(cursor.stmt.get(), s.error.get(), 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
  const int32_t status = s.Status(rc);
  if (status != 0) return status;
  cursor.fetched_changes = FinishOutputs(outputs, cursor.indicators);
  // An address that is NULL or did not fit is not used: such a row's mark
  // goes by its key.
  if (cursor.selects_address && cursor.address_indicator == 0 && cursor.address[0] != '\0')
    RememberDeliveredKey(outputs, cursor.delivered);
  return 0;
}

int32_t CloseCursor(OraSession& s, std::string_view text) {
  if (!IsOpenCursor(s, text)) return kSqlErrCursorNotOpen;
  s.cursor = OraCursor{};
  return 0;
}

// A mark given any other key (not the row the cursor delivered last) goes
// by that key. The mark as the program's text has it compares the key with
// the stored columns, so a row with a NULL key column, or a key text stored
// with trailing blanks or tabs, would never be found. The text sent instead
// finds every row whose stored key the fetch delivers as the given one: a
// NULL column matches the empty text (which Oracle binds as NULL; DECODE
// takes two NULLs as equal), a stored text matches its trimmed form. The
// range on BewIDN enters the key index; the other four columns are checked
// in the index entries of that BewIDN. The range holds under binary
// comparison of texts only (NLS_COMP=BINARY), and a text longer than its
// buffer is not found by its cut form: the mark by address has neither
// limit. Each placeholder occurs once; the map names the host variable it
// takes.
struct MappedChange {
  std::string_view program;
  std::string_view sent;
  std::array<uint8_t, 7> var_of_position;
};
// The rows whose stored key the fetch delivers as the one bound to :k0 ... :k6.
#define MORVASK_ORA_DELIVERED_KEY                                                   \
  "BewIDN>=:k0 and BewIDN<:k1||'!' and nvl(rtrim(BewIDN,' '||chr(9)),' ')=:k2 and " \
  "decode(rtrim(BewSto,' '||chr(9)),:k3,1,0)=1 and "                                \
  "decode(BewDtm,to_date(:k4,'yyyymmddhh24miss'),1,0)=1 and "                       \
  "decode(BewUhr,to_date(:k5,'yyyymmddhh24miss'),1,0)=1 and "                       \
  "decode(rtrim(BewLfn,' '||chr(9)),:k6,1,0)=1"
// The mark's five key values at :k0 ... :k6.
constexpr std::array<uint8_t, 7> kKeyOfPosition{0, 0, 0, 1, 2, 3, 4};
constexpr std::array<MappedChange, 1> kMappedChanges = {{
    {kMarkTransferText,
     "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where " MORVASK_ORA_DELIVERED_KEY,
     kKeyOfPosition},
}};

// The commit witness ("ora2:") names two rows of the run: W1, the first row
// its marks changed by address, and W2, the last. Each by its address, a
// hash of its five stored key values (an address freed by a delete can be
// taken by a new row), the exact BewUdt text its mark wrote, read back once
// before the purge and at the witness (not per mark), and whether the run's
// own purge had already deleted it when the witness was taken. The marks'
// BewUdt texts are SYSTIMESTAMP, so every mark of the run lies between W1's
// and W2's. The next session settles the commit by these rows
// (AskRowWitness); where they do not tell, the answer is kUnknown and the
// lines stay.
//
// A mark that went by key (a row without a usable address) names no row.
// When the two rows' witness is too long for the record (logical addresses
// of an index-organized table), W2 alone is named; when that is too long
// too, the run gives no witness, and its lines stay when its commit is lost.
constexpr std::string_view kRowWitnessPrefix = "ora2:";
// A witness row by its address: marked, its mark's BewUdt, its stored key.
// BewUdt is cast to TIMESTAMP, so that a column declared DATE gives its
// time too (with a fraction of zeros; the format's FF alone is refused on a
// DATE, ORA-01821).
#define MORVASK_ORA_MARK_TIME "to_char(cast(BewUdt as timestamp),'YYYYMMDDHH24MISSFF6')"
#define MORVASK_ORA_WITNESS_ROW                                                   \
  "select decode(BewUkz,4,1,0)," MORVASK_ORA_MARK_TIME                            \
  ",BewIDN,BewSto,"                                                               \
  "to_char(BewDtm,'yyyymmddhh24miss'),to_char(BewUhr,'yyyymmddhh24miss'),BewLfn " \
  "from KELDOMAR.Zkr321Bew where ROWID=:r"
constexpr std::string_view kWitnessRowQuery = MORVASK_ORA_WITNESS_ROW;
// The same in the next session, locking the row without waiting: ORA-00054
// says the dead run's transaction may still be alive.
constexpr std::string_view kWitnessRowLockQuery = MORVASK_ORA_WITNESS_ROW " for update nowait";
constexpr size_t kWitnessRowKeyColumn = 2;
constexpr size_t kWitnessRowColumns = 7;
// A mark between W1's and W2's. The texts have one width and digits only,
// so they compare in time order under binary and linguistic comparison alike.
constexpr std::string_view kWitnessRangeQuery =
    "select 1 from KELDOMAR.Zkr321Bew where BewUkz=4 and " MORVASK_ORA_MARK_TIME
    ">=:a and " MORVASK_ORA_MARK_TIME "<=:b and rownum=1";

// Records of older builds ("ora:") name the row of the last mark: by its
// address ("ora:r<address>"), or by the mark's five key values. A row locked
// (ORA-00054) still means the dead run's transaction may be alive; anything
// else settles nothing, since one row by address or key can be marked,
// deleted or reset by others: the lines stay.
constexpr std::string_view kWitnessPrefix = "ora:";
constexpr std::string_view kWitnessQuery =
    "select decode(BewUkz,4,1,0) from KELDOMAR.Zkr321Bew where " MORVASK_ORA_DELIVERED_KEY
    " and rownum=1 for update nowait";
constexpr std::string_view kWitnessByAddressQuery =
    "select decode(BewUkz,4,1,0) from KELDOMAR.Zkr321Bew where ROWID=:r for update nowait";
constexpr char kAddressField = 'r';
constexpr int32_t kOraResourceBusy = -54;

const MappedChange* MappingOf(std::string_view program) {
  for (const MappedChange& known : kMappedChanges)
    if (known.program == program) return &known;
  return nullptr;
}

// The mark of the booking the cursor delivered last, given exactly the key
// the cursor delivered with it: the row at the address read with it, and no
// other. Trailing blanks or tabs, NULLs, texts cut to their buffers, CHAR
// declarations and the session's comparison (NLS_COMP) play no part, and
// the server reaches the row by its address.
constexpr std::string_view kMarkByAddressText =
    "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where ROWID=:r";

bool IsMarkOfDeliveredRow(const OraSession& s, std::string_view text,
                          std::span<const SqlHostVar> inputs) {
  return text == kMarkTransferText && s.cursor.delivered.valid &&
         IsDeliveredKey(inputs, s.cursor.delivered);
}

// Executes an update or delete once and counts the rows it changed.
int32_t ExecuteCounted(OraSession& s, std::string_view sent, std::span<SqlHostVar> vars,
                       std::span<const uint8_t> positions, int32_t& rows_changed) {
  int32_t status = 0;
  OCIStmt* handle = FixedStatement(s, sent, status);
  if (handle == nullptr) return status;
  if ((status = BindInputs(s, handle, vars, positions)) != 0) return status;
  status = Execute(s, handle, 1);
  if (status != 0 && status != kSqlNotFound) return status;

  ub4 rows = 0;
  ub4 size = sizeof rows;
  const sword rc =
      s.api->AttrGet(handle, OCI_HTYPE_STMT, &rows, &size, OCI_ATTR_ROW_COUNT, s.error.get());
  if (int32_t attr_status = s.Status(rc); attr_status != 0) return attr_status;
  rows_changed = static_cast<int32_t>(rows);
  return 0;
}

// Update and delete. A statement that changed no row succeeds with no rows
// counted, as on every backend; what that means is the caller's to judge.
// by_address receives the address a mark went by, or nothing.
int32_t ChangeRows(OraSession& s, std::string_view text, std::span<SqlHostVar> inputs,
                   int32_t& rows_changed, std::string& by_address, bool by_key = false) {
  by_address.clear();
  if (text.empty()) return kSqlErrBadHostVars;
  std::string_view sent = text;
  std::span<SqlHostVar> vars = inputs;
  std::span<const uint8_t> positions;
  std::array<SqlHostVar, 1> address{
      {{s.cursor.address.data(), static_cast<int32_t>(s.cursor.address.size()), SqlDir::kIn,
        kSqlTypeString, nullptr}}};
  if (!by_key && IsMarkOfDeliveredRow(s, text, inputs)) {
    sent = kMarkByAddressText;
    vars = address;
    by_address = s.cursor.address.data();
  } else if (const MappedChange* mapped = MappingOf(text)) {
    sent = mapped->sent;
    positions = mapped->var_of_position;
  }
  return ExecuteCounted(s, sent, vars, positions, rows_changed);
}

// Marks in flight: the marks of a window wait in the backend and go to the
// server together, as one execute of the mark by address with an array of
// addresses in batch error mode, when the window is full or the oldest
// answer is asked for. Each
// row's error comes by its offset and each row's count from the row count
// array, so every mark gets the answer it would have had alone.
struct QueuedMark {
  std::string address;             // the row's address; empty: by its key
  std::array<std::string, 5> key;  // the key as given, for a mark by key
  bool answered = false;
  int32_t status = 0;
  int32_t rows = 0;
};

// The mark of one row by its address, alone.
void MarkOneByAddress(OraSession& s, QueuedMark& mark) {
  std::vector<char> address(mark.address.begin(), mark.address.end());
  address.push_back('\0');
  std::array<SqlHostVar, 1> vars{{{address.data(), static_cast<int32_t>(address.size()),
                                   SqlDir::kIn, kSqlTypeString, nullptr}}};
  mark.rows = 0;
  mark.status = ExecuteCounted(s, kMarkByAddressText, vars, {}, mark.rows);
  mark.answered = true;
}

// ORA-24381: errors in array DML; the rows' own errors follow.
constexpr int32_t kOraArrayDmlErrors = -24381;
// ORA-24349: the server gives no row count array (before Oracle 12.1).
constexpr int32_t kOraNoRowCounts = -24349;

// Gives each of marks[first, first + n) that the array execute refused its
// own error, from the errors of the batch (errors of them): 0, or the
// status that answers the whole window when they cannot be read.
int32_t ReadRowErrors(OraSession& s, ub4 errors, std::deque<QueuedMark>& marks, size_t first,
                      size_t n) {
  void* raw = nullptr;
  if (s.api->HandleAlloc(s.env.get(), &raw, OCI_HTYPE_ERROR, 0, nullptr) != OCI_SUCCESS) {
    return kOraErrEnvironment;
  }
  const ErrorHandle row_error(static_cast<OCIError*>(raw), {s.api});
  for (ub4 e = 0; e < errors; ++e) {
    void* target = row_error.get();
    ub4 offset = 0;
    sb4 ora = 0;
    std::array<OraText, 512> message{};
    if (s.api->ParamGet(s.error.get(), OCI_HTYPE_ERROR, s.error.get(), &target, e) != OCI_SUCCESS ||
        s.api->AttrGet(row_error.get(), OCI_HTYPE_ERROR, &offset, nullptr, OCI_ATTR_DML_ROW_OFFSET,
                       s.error.get()) != OCI_SUCCESS ||
        offset >= n ||
        s.api->ErrorGet(row_error.get(), 1, nullptr, &ora, message.data(),
                        static_cast<ub4>(message.size()), OCI_HTYPE_ERROR) != OCI_SUCCESS) {
      return kOraErrNoOraNumber;
    }
    marks[first + offset].status = ora > 0 ? -ora : kOraErrNoOraNumber;
  }
  return 0;
}

// Runs marks[first, first + n) by address in one execute. A server before
// Oracle 12.1 applies the array but counts no rows per element (ORA-24349):
// since a mark by address is the same whether it runs once or twice, each
// element without an error of its own then runs again alone for its count,
// and the session's later marks go one by one. No mark is ever answered as
// refused while the server has applied it.
void MarkByAddresses(OraSession& s, std::deque<QueuedMark>& marks, size_t first, size_t n) {
  if (s.no_row_counts) {
    for (size_t i = first; i < first + n; ++i) MarkOneByAddress(s, marks[i]);
    return;
  }
  size_t width = 1;
  for (size_t i = first; i < first + n; ++i) width = std::max(width, marks[i].address.size() + 1);
  std::vector<char> addresses(width * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const std::string& address = marks[first + i].address;
    std::copy(address.begin(), address.end(), addresses.begin() + static_cast<long>(i * width));
  }
  auto answer_all = [&](int32_t status) {
    for (size_t i = first; i < first + n; ++i) {
      marks[i].answered = true;
      marks[i].status = status;
    }
  };
  int32_t status = 0;
  OCIStmt* handle = FixedStatement(s, kMarkByAddressText, status);
  if (handle == nullptr) return answer_all(status);
  OCIBind* bind = nullptr;
  status = s.Status(s.api->BindByPos(handle, &bind, s.error.get(), 1, addresses.data(),
                                     static_cast<sb4>(width), SQLT_STR, nullptr, nullptr, nullptr,
                                     0, nullptr, OCI_DEFAULT));
  if (status != 0) return answer_all(status);
  status =
      s.Status(s.api->StmtExecute(s.logon.get(), handle, s.error.get(), static_cast<ub4>(n), 0,
                                  nullptr, nullptr, OCI_BATCH_ERRORS | OCI_RETURN_ROW_COUNT_ARRAY));
  if (status != 0 && status != kOraArrayDmlErrors) return answer_all(status);
  answer_all(0);

  ub4 errors = 0;
  status = s.Status(s.api->AttrGet(handle, OCI_HTYPE_STMT, &errors, nullptr,
                                   OCI_ATTR_NUM_DML_ERRORS, s.error.get()));
  if (status != 0) return answer_all(status);
  if (errors > 0) {
    if (int32_t read = ReadRowErrors(s, errors, marks, first, n); read != 0)
      return answer_all(read);
  }
  ub8* counts = nullptr;
  ub4 size = 0;
  status = s.Status(s.api->AttrGet(handle, OCI_HTYPE_STMT, &counts, &size,
                                   OCI_ATTR_DML_ROW_COUNT_ARRAY, s.error.get()));
  if (status == kOraNoRowCounts && errors == n) return;  // every row failed: nothing to count
  if (status == kOraNoRowCounts) {
    s.no_row_counts = true;
    for (size_t i = first; i < first + n; ++i) {
      if (marks[i].status != 0) continue;
      MarkOneByAddress(s, marks[i]);
      // Refused alone, though the array applied it: the mark stays in the
      // transaction while its line comes out, so nothing may be committed.
      if (marks[i].status != 0) s.marks_unanswered = true;
    }
    return;
  }
  if (status != 0 || counts == nullptr)
    return answer_all(status != 0 ? status : kOraErrNoOraNumber);
  for (size_t i = 0; i < n; ++i) {
    if (marks[first + i].status == 0) marks[first + i].rows = static_cast<int32_t>(counts[i]);
  }
}

// Answers that say the session has ended, whatever it was doing: the
// connection is gone (ORA-03113 end-of-file on the channel, ORA-03114 not
// connected, ORA-03135 lost contact), the session was killed (ORA-00028) or
// is not logged on (ORA-01012), the instance is going down (ORA-01092), or
// the session was ended for idling (ORA-02396). A server rolls back the open
// transaction of a session that ends; one seen before the commit means the
// commit cannot happen.
bool IsSessionLost(int32_t status) {
  switch (status) {
    case -3113:
    case -3114:
    case -3135:
    case -28:
    case -1012:
    case -1092:
    case -2396: return true;
    default: return false;
  }
}

class OraBackend final : public SqlBackend {
 public:
  explicit OraBackend(OraAtEnd at_end) : at_end_(at_end) {}
  ~OraBackend() override {
    if (at_end_ == OraAtEnd::kLeaveToServer && session_) session_->Abandon();
  }

  bool Connected() const override { return session_.has_value(); }
  void Disconnect() override { session_.reset(); }
  int32_t Connect(std::string_view user, std::string_view password,
                  std::string_view service) override {
    return OpenOraSession(session_, user, password, service);
  }
  int32_t Prepare(std::string_view text) override {
    session_->dynamic.reset();
    return Seen(::Prepare(*session_, text, session_->dynamic));
  }
  int32_t Execute() override {
    if (!session_->dynamic) return kSqlErrNothingPrepared;
    return Seen(::Execute(*session_, session_->dynamic.get(), 1));
  }
  int32_t SelectInto(std::string_view text, std::span<SqlHostVar> outputs) override {
    return Seen(::SelectInto(*session_, text, outputs));
  }
  int32_t Open(std::string_view text) override { return Seen(OpenCursor(*session_, text)); }
  int32_t Fetch(std::string_view text, std::span<SqlHostVar> outputs) override {
    return Seen(FetchRow(*session_, text, outputs));
  }
  int32_t Close(std::string_view text) override { return CloseCursor(*session_, text); }
  uint32_t FetchedChanges() const override {
    return session_ ? session_->cursor.fetched_changes : 0;
  }
  int32_t Change(SqlKind, std::string_view text, std::span<SqlHostVar> inputs,
                 int32_t& rows) override {
    const bool mark = text == kMarkTransferText;
    // The purge may delete marked rows: the witness reads its rows before.
    if (!mark && witness_.stale) TakeWitnessRows();
    std::string by_address;
    const int32_t status = Seen(ChangeRows(*session_, text, inputs, rows, by_address));
    if (mark && status == 0 && rows > 0) NoteMarked(by_address);
    if (!mark && status == 0 && rows > 0) witness_.deleted_since_take = true;
    return status;
  }
  int32_t Commit() override {
    // A session that is gone has no transaction left to commit: the server
    // rolls back the work of a session that ends. Nothing is sent, and the
    // outcome is known.
    RunQueuedMarks();  // marks whose answers nobody took still go with the work
    if (session_lost_) return kOraErrSessionLostBeforeCommit;
    OraSession& s = *session_;
    if (s.marks_unanswered) {
      s.api->TransRollback(s.logon.get(), s.error.get(), OCI_DEFAULT);
      return kOraErrMarkUnanswered;
    }
    return s.Status(s.api->TransCommit(s.logon.get(), s.error.get(), OCI_DEFAULT));
  }
  bool CommitRefused(int32_t status) const override;
  int32_t CommitWitness(std::string& witness) override;
  int32_t AskCommitWitness(std::string_view witness, CommitFate& fate) override;
  int32_t ChangeWindow() const override { return MarkWindowSetting(); }
  int32_t SendChange(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs) override;
  int32_t ReceiveChange(int32_t& rows) override;
  int32_t Release(ServerRelease& release) override;
  int32_t ProbeBegin(ProbeSetup& setup) override;
  int32_t ProbeInsert(const ProbeBooking& booking) override {
    return Seen(OraProbeInsert(*session_, booking));
  }
  int32_t ProbeMarkPath(std::string& how, bool& fell_back) override;
  int32_t ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows) override {
    return Seen(OraProbeRows(*session_, tids, rows));
  }
  int32_t ProbeRollback() override;
  LoginFailure LoginFailureOf(int32_t status) const override;
  int32_t Plan(std::string_view text, StatementPlan& plan) override;
  int32_t Backlog(PendingBacklog& backlog) override { return Seen(OraBacklog(*session_, backlog)); }

 private:
  void RunQueuedMarks();
  void NoteMarked(const std::string& address);
  int32_t ReadWitnessRow(std::string_view query, const std::string& address, WitnessRowNow& read);
  int32_t TakeWitnessRows();
  int32_t RowWitness(std::string& witness);
  int32_t AskRowWitness(std::string_view witness, CommitFate& fate);
  int32_t AskOlderWitness(std::string_view witness, CommitFate& fate);
  // Notes a status that says the session is gone; returns it unchanged.
  int32_t Seen(int32_t status) {
    session_lost_ = session_lost_ || IsSessionLost(status);
    return status;
  }

  OraAtEnd at_end_;
  std::optional<OraSession> session_;
  bool session_lost_ = false;  // a statement of this session said it ended
  // One end of the run's marks by address, as the commit witness names it.
  struct WitnessRow {
    std::string address;
    bool taken = false;  // key_hash and mark_time below were read from the row
    uint64_t key_hash = 0;
    std::optional<std::string> mark_time;  // its BewUdt; nullopt: NULL
  };
  struct {
    bool any = false;
    std::array<WitnessRow, 2> ends;   // W1, the first row marked, and W2, the last
    bool stale = false;               // a mark came since the rows were read
    bool deleted_since_take = false;  // a delete of this session changed rows since
  } witness_;
  std::deque<QueuedMark> queued_;  // marks in flight, in the order sent
  int32_t waiting_ = 0;            // of them not yet sent to the server
};

void OraBackend::NoteMarked(const std::string& address) {
  if (address.empty()) return;  // a mark by key names no row
  const WitnessRow fresh{address, false, 0, std::nullopt};
  if (!witness_.any) witness_.ends[0] = fresh;
  witness_.ends[1] = fresh;
  witness_.any = true;
  witness_.stale = true;
}

// FNV-1a, 64 bits, over each key value's NULL flag, length and bytes.
uint64_t KeyHash(std::span<const SqlHostVar> key, const std::vector<sb2>& indicators) {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (size_t i = 0; i < key.size(); ++i) {
    const bool is_null = indicators[i] == -1;
    const std::string_view text = is_null ? std::string_view() : std::string_view(key[i].addr);
    add(is_null ? 1 : 0);
    const auto size = static_cast<uint32_t>(text.size());
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<unsigned char>(size >> shift));
    for (unsigned char c : text) add(c);
  }
  return hash;
}

// One witness row by its address: found, marked, its BewUdt text and the
// hash of its stored key. Status 0 also when no row is there (found false).
int32_t OraBackend::ReadWitnessRow(std::string_view query, const std::string& address,
                                   WitnessRowNow& read) {
  read = WitnessRowNow{};
  OraSession& s = *session_;
  int32_t status = 0;
  OCIStmt* handle = FixedStatement(s, query, status);
  if (handle == nullptr) return Seen(status);
  std::vector<char> bound(address.begin(), address.end());
  bound.push_back('\0');
  std::array<SqlHostVar, 1> inputs{
      {{bound.data(), static_cast<int32_t>(bound.size()), SqlDir::kIn, kSqlTypeString, nullptr}}};
  // Key columns up to the longest VARCHAR2; a longer one is hashed as cut,
  // the same way each time.
  std::array<char, 12> flag{};
  std::array<char, 32> time{};
  std::vector<std::vector<char>> key(kWitnessRowColumns - kWitnessRowKeyColumn,
                                     std::vector<char>(kRowAddressSize));
  std::array<SqlHostVar, kWitnessRowColumns> outputs{};
  outputs[0] = {flag.data(), static_cast<int32_t>(flag.size()), SqlDir::kOut, kSqlTypeString,
                nullptr};
  outputs[1] = {time.data(), static_cast<int32_t>(time.size()), SqlDir::kOut, kSqlTypeString,
                nullptr};
  for (size_t i = 0; i < key.size(); ++i) {
    outputs[kWitnessRowKeyColumn + i] = {key[i].data(), static_cast<int32_t>(key[i].size()),
                                         SqlDir::kOut, kSqlTypeString, nullptr};
  }
  std::vector<sb2> indicators;
  if ((status = BindInputs(s, handle, inputs)) != 0) return Seen(status);
  if ((status = DefineOutputs(s, handle, outputs, indicators)) != 0) return Seen(status);
  status = Seen(::Execute(s, handle, 1));
  if (status == kSqlNotFound) return 0;
  if (status != 0) return status;
  FinishOutputs(outputs, indicators);
  read.found = true;
  read.marked = std::string_view(flag.data()) == "1";
  read.mark_time = indicators[1] == -1 ? std::nullopt : std::optional<std::string>(time.data());
  read.key_hash =
      KeyHash(std::span<const SqlHostVar>(outputs).subspan(kWitnessRowKeyColumn),
              std::vector<sb2>(indicators.begin() + kWitnessRowKeyColumn, indicators.end()));
  return 0;
}

// Reads W1 and W2 as the marks left them: one query each (one when they
// are the same row). A row no longer there keeps what was read before.
int32_t OraBackend::TakeWitnessRows() {
  for (size_t i = 0; i < witness_.ends.size(); ++i) {
    WitnessRow& row = witness_.ends[i];
    if (i == 1 && row.address == witness_.ends[0].address) {
      row = witness_.ends[0];
      continue;
    }
    WitnessRowNow read;
    if (int32_t status = ReadWitnessRow(kWitnessRowQuery, row.address, read)) return status;
    if (!read.found) continue;
    row.taken = true;
    row.mark_time = std::move(read.mark_time);
    row.key_hash = read.key_hash;
  }
  witness_.stale = false;
  witness_.deleted_since_take = false;
  return 0;
}

// For each of W1 and W2 (or W2 alone, see above): its address, key hash,
// BewUdt, and 'g' when the row is gone now (the run's own delete removed
// it), else 'p'. The run's marks hold both rows locked, so only this
// session can have deleted one, and it is looked for again only when a
// delete of this session changed rows since the rows were read.
int32_t OraBackend::RowWitness(std::string& witness) {
  if (witness_.stale) {
    if (int32_t status = TakeWitnessRows()) return status;
  }
  std::vector<WitnessField> fields;
  for (const WitnessRow& row : witness_.ends) {
    if (!row.taken) return 0;  // nothing to name it by: no witness
    bool gone = false;
    if (witness_.deleted_since_take) {
      WitnessRowNow read;
      if (int32_t status = ReadWitnessRow(kWitnessRowQuery, row.address, read)) return status;
      gone = !read.found || read.key_hash != row.key_hash;
    }
    AddWitnessEnd(kAddressField, {row.address, row.key_hash, row.mark_time, gone}, fields);
  }
  witness = WitnessText(kRowWitnessPrefix, fields);
  if (witness.size() > kMaxCommitWitness) {
    witness = WitnessText(kRowWitnessPrefix, {fields.begin() + 4, fields.end()});  // W2 alone
  }
  if (witness.size() > kMaxCommitWitness) witness.clear();
  return 0;
}

int32_t OraBackend::CommitWitness(std::string& witness) {
  witness.clear();
  if (!witness_.any) return 0;
  const int32_t status = RowWitness(witness);
  if (status != 0) witness.clear();
  return status;
}

// A mark waits in the window; the server sees it when the window is full (the
// run sends the next window before it asks for this one's answers) or when
// an answer is asked for.
int32_t OraBackend::SendChange(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs) {
  if (kind != SqlKind::kUpdate || text != kMarkTransferText) return kSqlErrUnknownStatement;
  if (inputs.size() != 5) return kSqlErrBadHostVars;
  QueuedMark mark;
  if (IsMarkOfDeliveredRow(*session_, text, inputs)) mark.address = session_->cursor.address.data();
  if (mark.address.empty()) {
    for (size_t i = 0; i < inputs.size(); ++i) mark.key[i] = InputText(inputs[i]);
  }
  queued_.push_back(std::move(mark));
  if (++waiting_ >= ChangeWindow()) RunQueuedMarks();
  return 0;
}

// Every mark that waits goes to the server: those by address together,
// those by key (never sent by the run itself) one by one.
void OraBackend::RunQueuedMarks() {
  waiting_ = 0;
  size_t first = 0;
  while (first < queued_.size() && queued_[first].answered) ++first;
  while (first < queued_.size()) {
    if (queued_[first].address.empty()) {
      QueuedMark& mark = queued_[first];
      std::array<std::array<char, 256>, 5> texts{};
      std::array<SqlHostVar, 5> vars{};
      for (size_t i = 0; i < vars.size(); ++i) {
        mark.key[i].copy(texts[i].data(), texts[i].size() - 1);
        vars[i] = {texts[i].data(), static_cast<int32_t>(texts[i].size()), SqlDir::kIn,
                   kSqlTypeString, nullptr};
      }
      std::string by_address;
      mark.status =
          Seen(ChangeRows(*session_, kMarkTransferText, vars, mark.rows, by_address, true));
      mark.answered = true;
      ++first;
      continue;
    }
    size_t n = 0;
    while (first + n < queued_.size() && !queued_[first + n].address.empty()) ++n;
    MarkByAddresses(*session_, queued_, first, n);
    for (size_t i = first; i < first + n; ++i) Seen(queued_[i].status);
    first += n;
  }
}

int32_t OraBackend::ReceiveChange(int32_t& rows) {
  if (queued_.empty()) return kSqlErrUnknownStatement;
  if (!queued_.front().answered) RunQueuedMarks();
  const QueuedMark mark = std::move(queued_.front());
  queued_.pop_front();
  rows = mark.rows;
  if (mark.status == 0 && mark.rows > 0) NoteMarked(mark.address);
  return mark.status;
}

int32_t OraBackend::AskCommitWitness(std::string_view witness, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  if (witness.starts_with(kRowWitnessPrefix)) return AskRowWitness(witness, fate);
  return AskOlderWitness(witness, fate);
}

// The rows of the witness, each read by its address and locked without
// waiting (ORA-00054: locked by another transaction); the decision is
// RowWitness's.
int32_t OraBackend::AskRowWitness(std::string_view witness, CommitFate& fate) {
  std::vector<WitnessEnd> ends;
  if (!ReadWitnessEnds(witness, kRowWitnessPrefix, kAddressField, ends)) return 0;
  const auto read_row = [this, &ends](size_t at, WitnessRowNow& now) -> int32_t {
    const int32_t status = ReadWitnessRow(kWitnessRowLockQuery, ends[at].address, now);
    if (status != kOraResourceBusy) return status;
    now.locked = true;
    return 0;
  };
  const auto any_mark_between = [this](std::string_view low, std::string_view high,
                                       bool& any) -> int32_t {
    std::string a(low), b(high);  // bound with their NUL
    std::array<SqlHostVar, 2> inputs{
        {{a.data(), static_cast<int32_t>(a.size() + 1), SqlDir::kIn, kSqlTypeString, nullptr},
         {b.data(), static_cast<int32_t>(b.size() + 1), SqlDir::kIn, kSqlTypeString, nullptr}}};
    std::array<char, 12> one{};
    std::array<SqlHostVar, 1> outputs{
        {{one.data(), static_cast<int32_t>(one.size()), SqlDir::kOut, kSqlTypeString, nullptr}}};
    OraSession& s = *session_;
    int32_t status = 0;
    OCIStmt* handle = FixedStatement(s, kWitnessRangeQuery, status);
    if (handle == nullptr) return Seen(status);
    std::vector<sb2> indicators;
    if ((status = BindInputs(s, handle, inputs)) != 0) return Seen(status);
    if ((status = DefineOutputs(s, handle, outputs, indicators)) != 0) return Seen(status);
    status = Seen(::Execute(s, handle, 1));
    if (status != 0 && status != kSqlNotFound) return status;
    any = status == 0;
    return 0;
  };
  return SettleByWitnessRows(ends, read_row, any_mark_between, fate);
}

int32_t OraBackend::AskOlderWitness(std::string_view witness, CommitFate& fate) {
  std::vector<WitnessField> fields;
  if (!ReadWitnessText(witness, kWitnessPrefix, fields)) return 0;
  const bool by_address = fields.size() == 1 && fields[0].kind == kAddressField;
  if (!by_address && fields.size() != 5) return 0;
  std::array<SqlHostVar, 5> inputs{};
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind != (by_address ? kAddressField : 't') ||
        fields[i].bytes.find('\0') != std::string::npos)
      return 0;
    inputs[i] = {fields[i].bytes.data(), static_cast<int32_t>(fields[i].bytes.size() + 1),
                 SqlDir::kIn, kSqlTypeString, nullptr};
  }
  OraSession& s = *session_;
  int32_t status = 0;
  OCIStmt* handle = FixedStatement(s, by_address ? kWitnessByAddressQuery : kWitnessQuery, status);
  if (handle == nullptr) return Seen(status);
  std::array<char, 12> marked{};
  std::array<SqlHostVar, 1> outputs{SqlHostVar{marked.data(), static_cast<int32_t>(marked.size()),
                                               SqlDir::kOut, kSqlTypeString, nullptr}};
  std::vector<sb2> indicators;
  const std::span<SqlHostVar> bound(inputs.data(), fields.size());
  const std::span<const uint8_t> positions =
      by_address ? std::span<const uint8_t>() : std::span<const uint8_t>(kKeyOfPosition);
  if ((status = BindInputs(s, handle, bound, positions)) != 0) return Seen(status);
  if ((status = DefineOutputs(s, handle, outputs, indicators)) != 0) return Seen(status);
  status = Seen(::Execute(s, handle, 1));
  // Only a lock tells: the row marked, gone or pending can be others' work.
  if (status == kOraResourceBusy) fate = CommitFate::kInProgress;
  return status == kSqlNotFound || status == kOraResourceBusy ? 0 : status;
}

// From 12.1 on the server counts the rows of each element of an array DML,
// which the marks in flight need; an older one has its marks sent one by one.
int32_t OraBackend::Release(ServerRelease& release) {
  OraSession& s = *session_;
  std::array<OraText, 512> banner{};
  ub4 version = 0;
  const int32_t status = Seen(
      s.Status(s.api->ServerRelease(s.logon.get(), s.error.get(), banner.data(),
                                    static_cast<ub4>(banner.size()), OCI_HTYPE_SVCCTX, &version)));
  if (status != 0) return status;
  banner.back() = '\0';
  release.banner = reinterpret_cast<const char*>(banner.data());
  release.major = static_cast<int>((version >> 24) & 0xFF);
  release.minor = static_cast<int>((version >> 20) & 0x0F);
  release.row_counts = release.major > 12 || (release.major == 12 && release.minor >= 1);
  return 0;
}

// Texts reach the program as the client converts them into the session's
// Windows-1252, without saying so; the row witness reads the rows as this
// session's commit would leave them.
int32_t OraBackend::ProbeBegin(ProbeSetup& setup) {
  setup.server = "Oracle";
  setup.converts_texts = true;
  setup.reports_replacement = false;
  setup.own_fate = CommitFate::kCommitted;
  return Seen(OraProbeWidths(*session_, setup));
}

// A server whose release promises row counts (12.1 on) but that refused the
// row count array made the session's marks go one by one.
int32_t OraBackend::ProbeMarkPath(std::string& how, bool& fell_back) {
  ServerRelease release;
  const bool promised = Release(release) == 0 && release.row_counts;
  fell_back = session_->no_row_counts && promised;
  const int32_t window = ChangeWindow();
  if (window <= 1) {
    how = "einzeln, jede bei ihrer Adresse (ROWID)";
  } else if (session_->no_row_counts) {
    how = "im Array bei ihren Adressen (ROWID), ohne Zeilenzahlen: jede einzeln nachgezaehlt";
  } else {
    how = "im Array von bis zu " + std::to_string(window) +
          " bei ihren Adressen (ROWID), mit einer Zeilenzahl je Buchung";
  }
  return 0;
}

int32_t OraBackend::ProbeRollback() {
  RunQueuedMarks();
  OraSession& s = *session_;
  witness_ = {};
  s.marks_unanswered = false;
  return Seen(s.Status(s.api->TransRollback(s.logon.get(), s.error.get(), OCI_DEFAULT)));
}

LoginFailure OraBackend::LoginFailureOf(int32_t status) const {
  switch (-status) {  // the ORA number
    case 1017:        // invalid username/password
    case 28001:       // the password has expired
      return LoginFailure::kCredentials;
    case 28000: return LoginFailure::kAccountLocked;
    case 12154:  // the connect identifier cannot be resolved
    case 12514:  // the listener does not know the service
    case 12505:  // the listener does not know the SID
      return LoginFailure::kDatabaseMissing;
    case 12541:  // no listener
    case 12543:  // destination host unreachable
    case 12545:  // target host does not exist
    case 12170:  // connect timeout
    case 12537:  // connection closed
    case 1033:   // initialization or shutdown in progress
    case 1034:   // ORACLE not available
      return LoginFailure::kServerUnreachable;
    default: return LoginFailure::kOther;
  }
}

// The cursor is explained as it is sent, with the row's address selected;
// the purge is sent as the program's text has it.
int32_t OraBackend::Plan(std::string_view text, StatementPlan& plan) {
  const bool cursor = text == kBookingCursorText;
  if (!cursor && text != kDeleteOldText) return kSqlErrUnknownStatement;
  return Seen(OraPlan(*session_, cursor ? AddressedQueryOf(text) : text,
                      cursor ? kOraPendingIndex : kOraPurgeIndex, plan));
}

bool OraBackend::CommitRefused(int32_t status) const {
  if (IsLayerStatus(status)) return true;  // the layer refused; nothing was sent
  if (status == kOraErrSessionLostBeforeCommit || status == kOraErrMarkUnanswered) return true;
  // ORA-02091 (transaction rolled back, a deferred constraint failed) and the
  // constraint errors that come with it; any other error, a broken
  // connection above all, leaves the outcome open.
  switch (status) {
    case -1:
    case -2091:
    case -2290:
    case -2291:
    case -2292: return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<SqlBackend> MakeOraBackend(OraAtEnd at_end) {
  return std::make_unique<OraBackend>(at_end);
}

// The executable's backend lives until the process ends, when calling into
// the client is no longer safe (its own exit handlers may have run): it
// leaves its connection to the server, which rolls back the work of a
// connection that ends without a commit.
std::unique_ptr<SqlBackend> MakeSqlBackend() { return MakeOraBackend(OraAtEnd::kLeaveToServer); }
const char* SqlBackendName() { return "oracle"; }
