// A commit witness by rows, for the backends that can name a row by its
// place in the table (SQLite's rowid, Oracle's ROWID): the first and the
// last row the run marked, each with what only the run's own commit leaves
// on it. The backend writes and reads the rows; what the rows found later
// say of the commit is decided here, once for all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/SqlBackend.h"
#include "db/WitnessText.h"

// One end of the run's marks.
struct WitnessEnd {
  std::string address;                   // the row's place, as the backend writes it
  uint64_t key_hash = 0;                 // of its stored key
  std::optional<std::string> mark_time;  // the BewUdt its mark wrote; nullopt: NULL
  bool gone = false;                     // deleted by the run's own purge
};

// The four fields of one end; address_kind is the backend's letter for it.
void AddWitnessEnd(char address_kind, const WitnessEnd& end, std::vector<WitnessField>& fields);

// The ends of a witness of prefix's form: one or two; false when the text
// is not of that form (an address empty or holding NUL, a field of the
// wrong kind, a hash not of 8 bytes, a BewUdt holding NUL).
bool ReadWitnessEnds(std::string_view witness, std::string_view prefix, char address_kind,
                     std::vector<WitnessEnd>& ends);

// What the row at an end's address shows now.
struct WitnessRowNow {
  bool locked = false;  // by another transaction: the dead run's may still be alive
  bool found = false;   // a row is there
  uint64_t key_hash = 0;
  bool marked = false;
  std::optional<std::string> mark_time;  // its BewUdt; nullopt: NULL
};

// What one end's row, found later, says of the commit. Only kMarkedByRun and
// kAsRead are evidence, each of one outcome; every other finding can be left
// by others' edits, a reload of the table or a new row at a freed address,
// and says nothing.
enum class EndFinding {
  kLocked,          // locked by another transaction: the dead run's may be alive
  kMarkedByRun,     // its key, marked, with the BewUdt the run's mark wrote: committed
  kAsRead,          // its key, pending, another BewUdt: as the uncommitted mark left it
  kPurgedByRun,     // the run's own purge had deleted it: whatever stands there now
  kGone,            // no row at the address
  kOtherRow,        // a row of another key at the address
  kMarkedByOther,   // its key, marked with another BewUdt
  kResetAfterMark,  // its key, pending, but with the BewUdt the run's mark wrote
};

EndFinding FindingOf(const WitnessEnd& end, const WitnessRowNow& now);

// Reads the row at the address of ends[at] into now (found false when none
// is there).
using ReadWitnessRowFn = std::function<int32_t(size_t at, WitnessRowNow& now)>;
// Sets any when some row is marked with a BewUdt from low to high.
using AnyMarkBetweenFn =
    std::function<int32_t(std::string_view low, std::string_view high, bool& any)>;

// The fate of the commit the ends were written for; a status other than 0
// is the backend's, with fate left kUnknown.
int32_t SettleByWitnessRows(const std::vector<WitnessEnd>& ends, const ReadWitnessRowFn& read_row,
                            const AnyMarkBetweenFn& any_mark_between, CommitFate& fate);
