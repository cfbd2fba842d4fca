/*
 * Plans the probe's own bookings, reads the run's booking cursor over them and looks at their rows
 * again. PlanBookings draws a random tag and makes one booking per role, whose BewTID is that tag
 * plus the role's letter. ReadCursor uses the same tag to tell the probe's rows from the site's,
 * and with mark sends each probe row's mark right after its fetch, keeping a bounded window of
 * marks still waiting for answers. LookAgain reads the six BewTIDs built from the tag, so all
 * three must be given the tag of one plan.
 */
#include "run/ProbeBookings.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <string_view>

#include "db/KortivaneSQL.h"
#include "db/ProbeSQL.h"
#include "db/SqlRuntime.h"

namespace {

// BewDtm and BewUhr of the probe's bookings, and BewDat of the old ones.
constexpr char kLongAgo[] = "20000101000000";
// The program's own widths of the key's texts (terminators not counted),
// used where the table declares none.
constexpr std::array<int32_t, 3> kFieldWidths{static_cast<int32_t>(sizeof(BewRecord::BewIDN)) - 1,
                                              static_cast<int32_t>(sizeof(BewRecord::BewSto)) - 1,
                                              static_cast<int32_t>(sizeof(BewRecord::BewLfn)) - 1};
// The widths are the record's field sizes less their terminators; pinning them at 50, 8 and 3
// makes any change to BewRecord fail to compile here instead of quietly changing the planned
// widths.
static_assert(kFieldWidths[0] == 50 && kFieldWidths[1] == 8 && kFieldWidths[2] == 3);
// Caps each planned width, so a very wide declared column still gives a filler string of at most
// 200 characters.
constexpr int32_t kMaxProbeWidth = 200;

}  // namespace

// Rank 0 for both twins, which share one key; kForeign differs from them only in BewLfn "2"
// against "1", so rank 1; kNullKey ranks 2. The default covers kFullWidth, whose longer BewIDN
// follows the shorter one. A caller reports a fault when a role's rank is lower than the rank of
// the role delivered before it.
int OrderRank(char role) {
  switch (role) {
    case kTwinKept:
    case kTwinPurged: return 0;
    case kForeign: return 1;
    case kNullKey: return 2;  // NULL dates sort last within the BewIDN
    default: return 3;        // a longer BewIDN
  }
}

std::string RoleName(char role) {
  switch (role) {
    case kTwinKept: return "Zwilling (heute)";
    case kTwinPurged: return "Zwilling (alt)";
    case kForeign: return "Zeichen ausserhalb Windows-1252";
    case kNullKey: return "leere Schluesselspalten";
    case kNoIdn: return "ohne BewIDN";
    default: return "volle Breite";
  }
}

// Reorders the text by fixed offsets: year at 6, month at 3, day at 0, hour at 11, minute at 14,
// second at 17, giving yyyymmddhh24miss; the separators themselves are never checked.
std::string DigitsOfServerDate(const char* text) {
  const std::string_view t(text);
  // Any other length gives an empty result, which Insert reports as an unreadable server time.
  if (t.size() != 19) return {};
  std::string digits = std::string(t.substr(6, 4)) + std::string(t.substr(3, 2)) +
                       std::string(t.substr(0, 2)) + std::string(t.substr(11, 2)) +
                       std::string(t.substr(14, 2)) + std::string(t.substr(17, 2));
  // A non-digit in any of the taken slots also gives an empty result.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  return digits;
}

// A declared width above zero is used, otherwise the program's own; either is then capped at
// kMaxProbeWidth, so a declared BewSto of 0 gives 8 and a declared 500 gives 200.
ProbePlan PlanBookings(const ProbeSetup& setup, const std::string& today) {
  ProbePlan plan;
  std::random_device seed;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(seed()));
  plan.tag = std::string("MORVASK-PROBE-") + hex + "-";
  for (size_t i = 0; i < plan.widths.size(); ++i) {
    const int32_t declared = setup.key_widths[i];
    plan.widths[i] = std::min(declared > 0 ? declared : kFieldWidths[i], kMaxProbeWidth);
  }
  // "!P" plus eight hex digits is 10 characters, cut to a narrower BewIDN width, so the 'X'
  // padding of kFullWidth below can never need a negative count.
  plan.idn = std::string("!P") + hex;
  if (static_cast<int32_t>(plan.idn.size()) > plan.widths[0]) plan.idn.resize(plan.widths[0]);
  // Bookings are pushed in kRoles order, A to F, which is the order BookingOf's index relies on.
  for (ProbeRole role : kRoles) {
    ProbeBooking b;
    // One letter after the tag gives exactly the length ReadCursor accepts as a probe row.
    b.tid = plan.tag + static_cast<char>(role);
    b.idn = plan.idn;
    b.sto = "PRB";
    b.dtm = kLongAgo;
    b.uhr = kLongAgo;
    b.lfn = "1";
    b.res = "Probe";
    b.dat = today;
    switch (role) {
      case kTwinKept: break;
      case kTwinPurged: b.dat = kLongAgo; break;
      case kForeign:
        b.lfn = "2";
        b.res = kForeignUtf8;
        break;
      case kNullKey:
        b.sto.reset();
        b.dtm.reset();
        b.uhr.reset();
        b.lfn.reset();
        break;
      case kNoIdn:
        b.idn = std::nullopt;
        b.dat = kLongAgo;
        break;
      case kFullWidth:
        // Pads the shared BewIDN with 'X' up to the width, e.g. 40 X's after the 10 characters
        // when the width is 50.
        b.idn = plan.idn + std::string(static_cast<size_t>(plan.widths[0]) - plan.idn.size(), 'X');
        b.sto = std::string(static_cast<size_t>(plan.widths[1]), 'S');
        b.lfn = std::string(static_cast<size_t>(plan.widths[2]), '9');
        break;
    }
    // The defaults "PRB" and "1" are cut to narrower widths as well, so a BewSto of width 2 holds
    // "PR".
    if (b.sto && static_cast<int32_t>(b.sto->size()) > plan.widths[1])
      b.sto->resize(plan.widths[1]);
    if (b.lfn && static_cast<int32_t>(b.lfn->size()) > plan.widths[2])
      b.lfn->resize(plan.widths[2]);
    plan.bookings.push_back(std::move(b));
  }
  return plan;
}

// A failed open returns at once with that status and no rows, and the cursor is not closed.
// Otherwise the loop ends on the first fetch status other than 0, kSqlNotFound when the rows are
// used up, and that status is kept.
CursorRead ReadCursor(const std::string& tag, bool mark) {
  CursorRead read;
  read.status = SQL_OpenBew();
  if (read.status != 0) return read;
  // A window below 1 from SQL_MarkWindow is raised to 1, so every mark is answered before the next
  // fetch.
  const size_t window = static_cast<size_t>(std::max<int32_t>(1, SQL_MarkWindow()));
  std::deque<size_t> on_their_way;  // probe entries whose marks wait for their answers
  // Answers are taken oldest first, in the order their marks were sent. A row count is kept only
  // for status 0 or kSqlNotFound; any other status leaves mark_rows at 0.
  auto take_answer = [&read, &on_their_way]() {
    Delivered& d = read.probe[on_their_way.front()];
    on_their_way.pop_front();
    d.mark_status = SQL_MarkAnswer();
    d.mark_rows = d.mark_status == 0 || d.mark_status == kSqlNotFound ? sqlca.sqlerrd[2] : 0;
  };
  for (;;) {
    BewRecord booking;
    read.status = SQL_FetchBew(booking);
    if (read.status != 0) break;
    const std::string_view tid(booking.BewTID.data());
    // Only the tag plus exactly one character counts as a probe row; the tag plus "AB", or the
    // bare tag, is counted among the others.
    if (!tid.starts_with(tag) || tid.size() != tag.size() + 1) {
      ++read.others;
      continue;
    }
    Delivered& d = read.probe.emplace_back();
    d.role = tid.back();
    d.booking = booking;
    d.changes = SQL_FetchedBewChanges();
    // Without mark, each probe row keeps mark_status 0 and mark_rows 0.
    if (!mark) continue;
    // A refused send has its status at once and no answer to wait for.
    d.mark_status = SQL_SendMark(booking);
    // Only a sent mark is queued. Once the queue reaches the window, answers are taken until it is
    // below the window again, before the next fetch moves the cursor on.
    if (d.mark_status == 0) on_their_way.push_back(read.probe.size() - 1);
    while (on_their_way.size() >= window) take_answer();
  }
  while (!on_their_way.empty()) take_answer();
  // The cursor is closed only after the remaining answers have been taken.
  SQL_CloseBew();
  return read;
}

// All six BewTIDs are asked for whatever was inserted; a role without a row is simply absent from
// rows.
RowsNow LookAgain(const std::string& tag) {
  std::vector<std::string> tids;
  for (ProbeRole role : kRoles) tids.push_back(tag + static_cast<char>(role));
  RowsNow now;
  now.status = SQL_ProbeRows(tids, now.rows);
  return now;
}
