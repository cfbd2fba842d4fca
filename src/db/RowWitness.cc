#include "db/RowWitness.h"

#include <algorithm>

namespace {

std::string HashBytes(uint64_t hash) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, hash >>= 8)
    bytes[static_cast<size_t>(i)] = static_cast<char>(hash & 0xff);
  return bytes;
}

bool HoldsNul(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

}  // namespace

void AddWitnessEnd(char address_kind, const WitnessEnd& end, std::vector<WitnessField>& fields) {
  fields.push_back({address_kind, end.address});
  fields.push_back({'h', HashBytes(end.key_hash)});
  fields.push_back(end.mark_time ? WitnessField{'t', *end.mark_time} : WitnessField{'n', {}});
  fields.push_back({end.gone ? 'g' : 'p', {}});
}

bool ReadWitnessEnds(std::string_view witness, std::string_view prefix, char address_kind,
                     std::vector<WitnessEnd>& ends) {
  ends.clear();
  std::vector<WitnessField> fields;
  if (!ReadWitnessText(witness, prefix, fields)) return false;
  if (fields.size() != 4 && fields.size() != 8) return false;
  for (size_t i = 0; i < fields.size(); i += 4) {
    const WitnessField* f = &fields[i];
    WitnessEnd end;
    if (f[0].kind != address_kind || f[0].bytes.empty() || HoldsNul(f[0].bytes)) return false;
    end.address = f[0].bytes;
    if (f[1].kind != 'h' || f[1].bytes.size() != 8) return false;
    for (unsigned char byte : f[1].bytes) end.key_hash = end.key_hash << 8 | byte;
    if (f[2].kind == 't' && !HoldsNul(f[2].bytes)) {
      end.mark_time = f[2].bytes;
    } else if (f[2].kind != 'n') {
      return false;
    }
    if (f[3].kind != 'g' && f[3].kind != 'p') return false;
    end.gone = f[3].kind == 'g';
    ends.push_back(std::move(end));
  }
  return true;
}

EndFinding FindingOf(const WitnessEnd& end, const WitnessRowNow& now) {
  if (now.locked) return EndFinding::kLocked;
  // The run's purge freed the address: a booking sent again may stand
  // there now, pending, with the same key, as if the run never committed.
  if (end.gone) return EndFinding::kPurgedByRun;
  if (!now.found) return EndFinding::kGone;
  if (now.key_hash != end.key_hash) return EndFinding::kOtherRow;
  const bool stamped = now.mark_time && end.mark_time && *now.mark_time == *end.mark_time;
  if (now.marked) return stamped ? EndFinding::kMarkedByRun : EndFinding::kMarkedByOther;
  // Without the mark's BewUdt on record a row reset after the commit looks
  // the same as one never marked.
  if (stamped || !end.mark_time) return EndFinding::kResetAfterMark;
  return EndFinding::kAsRead;
}

// The settlement, in this order:
//  1. an end locked by another transaction: the dead run's may still be
//     alive and commit: in progress;
//  2. an end marked with the BewUdt the run's mark wrote: committed;
//  3. a mark with a BewUdt between the two ends' texts: committed. The run's
//     marks lie there; another transaction's mark in that time can only keep
//     lines that were not committed (a line twice), never cut committed ones;
//  4. every end as the uncommitted mark left it (pending with its key and
//     without the mark's BewUdt, not purged by the run): not committed;
//  5. anything else: nothing can be told, and the lines stay.
int32_t SettleByWitnessRows(const std::vector<WitnessEnd>& ends, const ReadWitnessRowFn& read_row,
                            const AnyMarkBetweenFn& any_mark_between, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  if (ends.empty()) return 0;
  bool all_as_read = true;
  bool marked_by_run = false;
  for (size_t at = 0; at < ends.size(); ++at) {
    WitnessRowNow now;
    if (int32_t status = read_row(at, now)) return status;
    const EndFinding finding = FindingOf(ends[at], now);
    if (finding == EndFinding::kLocked) {
      fate = CommitFate::kInProgress;  // 1
      return 0;
    }
    marked_by_run = marked_by_run || finding == EndFinding::kMarkedByRun;
    all_as_read = all_as_read && finding == EndFinding::kAsRead;
  }
  if (marked_by_run) {
    fate = CommitFate::kCommitted;  // 2
    return 0;
  }
  if (ends.front().mark_time && ends.back().mark_time) {
    const std::string& low = std::min(*ends.front().mark_time, *ends.back().mark_time);
    const std::string& high = std::max(*ends.front().mark_time, *ends.back().mark_time);
    bool any = false;
    if (int32_t status = any_mark_between(low, high, any)) return status;
    if (any) {
      fate = CommitFate::kCommitted;  // 3
      return 0;
    }
  }
  if (all_as_read) fate = CommitFate::kNotCommitted;  // 4
  return 0;                                           // 5: kUnknown
}
