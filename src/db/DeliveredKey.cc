/*
 * Records the stored key of each delivered row and checks a mark's bound key against it, trimming
 * as the fetch does.
 */
#include "db/DeliveredKey.h"

#include "db/SqlBackend.h"

void RememberDeliveredKey(std::span<const SqlHostVar> outputs, DeliveredKey& key) {
  key.valid = false;
  for (size_t i = 0; i < kKeyColumns; ++i) {
    // Too few outputs leave the key invalid, so no mark matches a partial key.
    if (kKeyOutputs[i] >= outputs.size()) return;
    std::string_view text = InputText(outputs[kKeyOutputs[i]]);
    key.fetched[i].assign(IsTrimmedOnFetch(kKeyOutputs[i]) ? TrimmedRight(text) : text);
  }
  key.valid = true;
}

bool IsDeliveredKey(std::span<const SqlHostVar> inputs, const DeliveredKey& key) {
  if (!key.valid || inputs.size() != kKeyColumns) return false;
  for (size_t i = 0; i < kKeyColumns; ++i) {
    if (inputs[i].addr == nullptr || inputs[i].size < 1) return false;
    std::string_view given = InputText(inputs[i]);
    if (given == key.fetched[i]) continue;
    // Accepts the blank StartMark binds in place of an empty BewIDN.
    if (i == 0 && given == " " && key.fetched[0].empty()) continue;
    return false;
  }
  return true;
}
