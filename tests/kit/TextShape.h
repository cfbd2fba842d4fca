// Whether a text has a given shape, such as a date and time of any value.
#pragma once

#include <cstddef>
#include <string_view>

// Each '9' of the pattern stands for one decimal digit, every other
// character for itself; the lengths must agree.
inline bool HasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}
