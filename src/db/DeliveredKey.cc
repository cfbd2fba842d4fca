#include "db/DeliveredKey.h"

#include <cstring>

namespace {

// The dates (BewDtm, BewUhr) are handed out as they come.
constexpr std::array<bool, kKeyColumns> kTrimmed{true, true, false, false, true};

std::string_view TextOf(const SqlHostVar& var) {
  return {var.addr, strnlen(var.addr, static_cast<size_t>(var.size))};
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  size_t end = text.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

void RememberDeliveredKey(std::span<const SqlHostVar> outputs, DeliveredKey& key) {
  key.valid = false;
  for (size_t i = 0; i < kKeyColumns; ++i) {
    if (kKeyOutputs[i] >= outputs.size()) return;
    std::string_view text = TextOf(outputs[kKeyOutputs[i]]);
    key.fetched[i].assign(kTrimmed[i] ? TrimBlanksAndTabs(text) : text);
  }
  key.valid = true;
}

bool IsDeliveredKey(std::span<const SqlHostVar> inputs, const DeliveredKey& key) {
  if (!key.valid || inputs.size() != kKeyColumns) return false;
  for (size_t i = 0; i < kKeyColumns; ++i) {
    if (inputs[i].addr == nullptr || inputs[i].size < 1) return false;
    std::string_view given = TextOf(inputs[i]);
    if (given == key.fetched[i]) continue;
    if (i == 0 && given == " " && key.fetched[0].empty()) continue;
    return false;
  }
  return true;
}
