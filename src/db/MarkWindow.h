// How many marks a backend across a network sends together (a window; the
// run has up to two on their way): its own default, unless the run's
// environment says otherwise with MORVASK_MARK_WINDOW (1: every mark waits
// for its answer, as a run always did; at most kMaxMarkWindow).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

inline constexpr int32_t kDefaultMarkWindow = 256;
inline constexpr int32_t kMaxMarkWindow = 1000;

inline int32_t MarkWindowSetting() {
  const char* given = std::getenv("MORVASK_MARK_WINDOW");
  int32_t window = kDefaultMarkWindow;
  if (given != nullptr && *given != '\0') {
    const char* end = given + std::strlen(given);
    if (std::from_chars(given, end, window).ptr != end) window = kDefaultMarkWindow;
  }
  return std::clamp(window, int32_t{1}, kMaxMarkWindow);
}
