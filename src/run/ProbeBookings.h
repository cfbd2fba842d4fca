// The probe's own bookings and what it does with them as a run does: their
// plan, the run's cursor read to its end with their marks, and the rows as
// the session sees them. What the answers mean is the probe's
// (run/ProbeCheck.cc).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/BewRecord.h"
#include "db/SqlBackend.h"

// The probe's bookings, by the letter that ends their BewTID.
enum ProbeRole : char {
  kTwinKept = 'A',    // a twin: the same key as kTwinPurged, BewDat today
  kTwinPurged = 'B',  // the other twin, BewDat long ago: the purge takes it once marked
  kForeign = 'C',     // BewRes with a character Windows-1252 has and one it lacks
  kNullKey = 'D',     // BewSto, BewDtm, BewUhr and BewLfn NULL
  kNoIdn = 'E',       // BewIDN NULL, BewDat long ago: never delivered, so never marked or purged
  kFullWidth = 'F',   // BewIDN, BewSto and BewLfn at their declared widths
};
constexpr std::array<ProbeRole, 6> kRoles{kTwinKept, kTwinPurged, kForeign,
                                          kNullKey,  kNoIdn,      kFullWidth};

// Where a delivered role stands in the cursor's key order.
int OrderRank(char role);
// The role in words, for the probe's lines.
std::string RoleName(char role);

// BewRes of kForeign, in UTF-8: "\xC3\x9C" (U with diaeresis) is in
// Windows-1252, "\xC5\x82" (l with stroke) is not.
inline constexpr char kForeignUtf8[] = "\xC3\x9C-\xC5\x82";

// The bookings of one probe run; tag begins every BewTID.
struct ProbePlan {
  std::string tag;
  std::string idn;                  // the BewIDN of roles A to D
  std::array<int32_t, 3> widths{};  // of BewIDN, BewSto and BewLfn
  std::vector<ProbeBooking> bookings;
};

// The bookings of every role for a table of setup's key widths; today is
// the server's date (yyyymmddhh24miss), BewDat of the bookings the purge
// must leave.
ProbePlan PlanBookings(const ProbeSetup& setup, const std::string& today);

// The server's "dd.mm.yyyy hh24:mi:ss" as 14 digits, or empty.
std::string DigitsOfServerDate(const char* text);

// A probe booking the cursor delivered, and its mark.
struct Delivered {
  char role = 0;
  BewRecord booking;
  uint32_t changes = 0;
  int32_t mark_status = 0;
  int32_t mark_rows = 0;
};

// The run's cursor read to its end.
struct CursorRead {
  int32_t status = 0;  // of the open or the fetch that ended the cursor; kSqlNotFound at its end
  int64_t others = 0;  // the site's pending bookings read and left alone
  std::vector<Delivered> probe;
};

// Reads the run's cursor to its end. With mark, each of the probe's rows (its
// BewTID begins with tag) is marked as a run marks it: sent right after its
// fetch (the mark names the row the cursor delivered last), with up to a
// window of marks on their way. The site's bookings are only counted.
CursorRead ReadCursor(const std::string& tag, bool mark);

// The probe's rows now, by role; missing roles are absent.
struct RowsNow {
  int32_t status = 0;
  std::vector<ProbeRowNow> rows;
  const ProbeRowNow* Of(const std::string& tag, char role) const {
    for (const ProbeRowNow& row : rows)
      if (row.tid == tag + role) return &row;
    return nullptr;
  }
};

// The probe's rows of every role, as the session sees them now.
RowsNow LookAgain(const std::string& tag);
