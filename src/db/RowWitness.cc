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

// What each end's row shows now, and what that says of the commit:
//  - locked by another transaction: the dead run's may still be alive and
//    commit: in progress;
//  a. a row still marked with its mark's BewUdt: committed;
//  b. else a mark with a BewUdt between the two ends' texts: committed. The
//     run's marks lie there; another transaction may have marked a row of
//     its own in that time too, which can only keep lines that were not
//     committed (a line twice), never cut committed ones;
//  c. else a row gone that the run's own purge had deleted: committed; a
//     row present and pending: not committed; both at once contradict each
//     other;
//  d. else (gone without the purge, marked by another, a new row at the
//     address, contradictions): nothing can be told.
int32_t SettleByWitnessRows(const std::vector<WitnessEnd>& ends, const ReadWitnessRowFn& read_row,
                            const AnyMarkBetweenFn& any_mark_between, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  if (ends.empty()) return 0;
  bool committed_sign = false;
  bool pending_sign = false;
  for (size_t at = 0; at < ends.size(); ++at) {
    const WitnessEnd& end = ends[at];
    WitnessRowNow now;
    if (int32_t status = read_row(at, now)) return status;
    if (now.locked) {
      fate = CommitFate::kInProgress;
      return 0;
    }
    if (!now.found || now.key_hash != end.key_hash) {
      committed_sign = committed_sign || end.gone;  // gone: by the run's purge, or by others
      continue;
    }
    if (!now.marked) {
      pending_sign = true;
      continue;
    }
    if (now.mark_time && end.mark_time && *now.mark_time == *end.mark_time) {
      fate = CommitFate::kCommitted;  // a
      return 0;
    }
  }
  if (ends.front().mark_time && ends.back().mark_time) {
    const std::string& low = std::min(*ends.front().mark_time, *ends.back().mark_time);
    const std::string& high = std::max(*ends.front().mark_time, *ends.back().mark_time);
    bool any = false;
    if (int32_t status = any_mark_between(low, high, any)) return status;
    if (any) {
      fate = CommitFate::kCommitted;  // b
      return 0;
    }
  }
  if (committed_sign != pending_sign) {  // c
    fate = committed_sign ? CommitFate::kCommitted : CommitFate::kNotCommitted;
  }
  return 0;  // d: kUnknown
}
