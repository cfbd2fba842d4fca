// How a backend writes the values of its commit witness: each as a kind
// letter and its bytes in hex, so that a witness is short printable text
// without blanks whatever the values hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct WitnessField {
  char kind = 'n';    // a lower-case letter the backend gives its meaning: 'n' NULL, 't' text, ...
  std::string bytes;  // empty for 'n'
};

std::string WitnessText(std::string_view prefix, const std::vector<WitnessField>& fields);
// The fields after prefix; false when witness is not of that form.
bool ReadWitnessText(std::string_view witness, std::string_view prefix,
                     std::vector<WitnessField>& fields);
