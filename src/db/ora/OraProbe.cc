/*
 * Runs the installation probe's own statements against the booking table. It reads three key
 * column widths from the catalog, inserts probe bookings and reads back the mark state of given
 * rows. Each statement is a ProbeStatement prepared on a fresh handle, bound and defined by
 * position, and executed once. The first failing step's status is kept and returned by every later
 * call, so callers check only Execute's result.
 */
#include "db/ora/OraProbe.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "db/SqlStatus.h"

using namespace oci;

namespace {

// The column name is bound, so one text serves every column looked up.
constexpr std::string_view kWidthQuery =
    "select CHAR_LENGTH from ALL_TAB_COLUMNS where OWNER='KELDOMAR' and "
    "TABLE_NAME='ZKR321BEW' and COLUMN_NAME=:c";
// Placeholders take the host values in positions one to eight. The dates arrive as
// yyyymmddhh24miss texts.
constexpr std::string_view kInsertText =
    "insert into KELDOMAR.Zkr321Bew (BewTID,BewIDN,BewSto,BewDtm,BewUhr,BewLfn,BewRes,BewDat) "
    "values (:t,:i,:s,to_date(:d,'yyyymmddhh24miss'),to_date(:u,'yyyymmddhh24miss'),:l,"
    "UNISTR(:r),to_date(:a,'yyyymmddhh24miss'))";
constexpr std::string_view kRowQuery =
    "select BewUkz, BewUdt from KELDOMAR.Zkr321Bew where BewTID=:t";

// One statement of the probe's own, prepared on its own handle.
class ProbeStatement {
 public:
  ProbeStatement(OraSession& s, std::string_view text) : s_(s) {
    void* raw = nullptr;
    if (s.api->HandleAlloc(s.env.get(), &raw, OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS ||
        raw == nullptr) {
      status_ = kOraErrEnvironment;
      return;
    }
    stmt_ = StmtHandle(static_cast<OCIStmt*>(raw), {s.api});
    status_ = s.Status(s.api->StmtPrepare(
        stmt_.get(), s.error.get(), reinterpret_cast<const OraText*>(text.data()),
        static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT));
  }
  int32_t status() const { return status_; }
  // Binds position p (1, 2, ...) to text; Oracle takes an empty text as NULL.
  void Bind(ub4 position, std::string& text) {
    // After a failure every later step is skipped, which keeps the first status for Execute.
    if (status_ != 0) return;
    OCIBind* bind = nullptr;
    // The length includes the terminating NUL. Only the buffer's address is passed, so text must
    // stay alive until Execute.
    status_ = s_.Status(s_.api->BindByPos(stmt_.get(), &bind, s_.error.get(), position, text.data(),
                                          static_cast<sb4>(text.size() + 1), SQLT_STR, nullptr,
                                          nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  }
  void Define(ub4 position, char* buffer, sb4 size, sb2* indicator) {
    if (status_ != 0) return;
    OCIDefine* define = nullptr;
    status_ =
        s_.Status(s_.api->DefineByPos(stmt_.get(), &define, s_.error.get(), position, buffer, size,
                                      SQLT_STR, indicator, nullptr, nullptr, OCI_DEFAULT));
  }
  // Runs it once: a query fetches its first row (kSqlNotFound: none).
  int32_t Execute() {
    if (status_ != 0) return status_;
    return s_.Status(s_.api->StmtExecute(s_.logon.get(), stmt_.get(), s_.error.get(), 1, 0, nullptr,
                                         nullptr, OCI_DEFAULT));
  }

 private:
  OraSession& s_;
  StmtHandle stmt_{nullptr, {nullptr}};
  int32_t status_ = 0;
};

// UTF-8 as UNISTR's text: ASCII as itself (a backslash doubled), every other
// character as its UTF-16 units, "\XXXX" each.
std::string UnistrText(std::string_view utf8) {
  std::string out;
  auto unit = [&out](unsigned u) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length, and the mask keeps its payload bits: 0x1F for two
    // bytes, 0x0F for three, 0x07 for four.
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned code = n == 1 ? c : c & (0x7F >> n);
    // A sequence cut short by the end of the input uses only the bytes present.
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (code == '\\') {
      out += "\\\\";
    } else if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x10000) {
      // Example: the bytes C3 A9 decode to 0xE9 and are written as \00E9.
      unit(code);
    } else {
      // Above U+FFFF a surrogate pair is written. U+1F600 becomes 0xF600 after the subtraction,
      // giving \D83D (0xD800 + 0x3D) and \DE00 (0xDC00 + 0x200).
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

}  // namespace

// Fills key_widths in the order BEWIDN, BEWSTO, BEWLFN. A column the catalog lacks keeps its
// previous width; a NULL or unparsable CHAR_LENGTH stores 0.
int32_t OraProbeWidths(OraSession& s, ProbeSetup& setup) {
  constexpr std::array<const char*, 3> kColumns{"BEWIDN", "BEWSTO", "BEWLFN"};
  for (size_t i = 0; i < kColumns.size(); ++i) {
    ProbeStatement query(s, kWidthQuery);
    std::string column = kColumns[i];
    std::array<char, 24> width{};
    sb2 indicator = 0;
    query.Bind(1, column);
    query.Define(1, width.data(), static_cast<sb4>(width.size()), &indicator);
    const int32_t status = query.Execute();
    if (status == kSqlNotFound) continue;  // not a column the catalog shows: no width
    if (status != 0) return status;
    int32_t value = 0;
    const std::string_view text(width.data());
    if (indicator != -1) std::from_chars(text.data(), text.data() + text.size(), value);
    setup.key_widths[i] = value;
  }
  return 0;
}

int32_t OraProbeInsert(OraSession& s, const ProbeBooking& b) {
  // These strings outlive Execute, as the binds require. An absent optional becomes the empty text
  // and so inserts NULL.
  std::array<std::string, 8> texts{b.tid,
                                   b.idn.value_or(""),
                                   b.sto.value_or(""),
                                   b.dtm.value_or(""),
                                   b.uhr.value_or(""),
                                   b.lfn.value_or(""),
                                   UnistrText(b.res),
                                   b.dat};
  ProbeStatement insert(s, kInsertText);
  for (size_t i = 0; i < texts.size(); ++i) insert.Bind(static_cast<ub4>(i + 1), texts[i]);
  return insert.Execute();
}

// Appends one entry per tid that has a row; a tid without a row is skipped, so rows may end up
// shorter than tids. The first flag is set only when BewUkz reads exactly "4", the second whenever
// BewUdt is not NULL.
int32_t OraProbeRows(OraSession& s, const std::vector<std::string>& tids,
                     std::vector<ProbeRowNow>& rows) {
  for (const std::string& tid : tids) {
    ProbeStatement query(s, kRowQuery);
    // A copy, because Bind needs a mutable string that lives until Execute.
    std::string bound = tid;
    std::array<char, 24> ukz{};
    std::array<char, 64> udt{};
    sb2 ukz_null = 0;
    sb2 udt_null = 0;
    query.Bind(1, bound);
    query.Define(1, ukz.data(), static_cast<sb4>(ukz.size()), &ukz_null);
    query.Define(2, udt.data(), static_cast<sb4>(udt.size()), &udt_null);
    const int32_t status = query.Execute();
    if (status == kSqlNotFound) continue;
    if (status != 0) return status;
    rows.push_back({tid, ukz_null != -1 && std::string_view(ukz.data()) == "4", udt_null != -1});
  }
  return 0;
}
