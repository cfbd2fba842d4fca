// The key of the booking the cursor delivered last, as the statement modules
// see it and as the table stores it.
//
// The fetch hands out the key fields trimmed and cut to their buffers; the
// table may hold them with trailing blanks or tabs, longer, or NULL. A mark
// that compared the fetched texts with the stored columns would never find
// such a row, and the booking would be exported on every run. So a backend
// remembers the stored key of each row it delivers and, when a mark is given
// exactly that row's fetched key, finds the row by its stored values: plain
// equality on the key index, whatever the table's declaration.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "db/BewRecord.h"
#include "db/SqlRuntime.h"

// The cursor's output positions of BewIDN, BewSto, BewDtm, BewUhr, BewLfn,
// which the mark binds as :b0 ... :b4 in this order.
inline constexpr std::array<size_t, 5> kKeyOutputs{2, 3, kBewDtmColumn, kBewUhrColumn, 6};
inline constexpr size_t kKeyColumns = kKeyOutputs.size();

struct DeliveredKey {
  bool valid = false;                            // a row was delivered
  std::array<std::string, kKeyColumns> fetched;  // as the statement module holds it
};

// Takes the key of the row just copied into the cursor's output variables,
// trimmed as the fetch trims it (IsTrimmedOnFetch in db/BewRecord.h).
void RememberDeliveredKey(std::span<const SqlHostVar> outputs, DeliveredKey& key);

// True when the mark's five input variables are the delivered row's key; an
// empty BewIDN reaches the mark as a single blank.
bool IsDeliveredKey(std::span<const SqlHostVar> inputs, const DeliveredKey& key);
