// The service name (the settings file's NET8 value): the batch leaves out a
// longer one whole, never cut, and the settings tool refuses to write one.
#pragma once

#include <cstddef>

inline constexpr std::size_t kMaxServiceName = 40;
