// Three calendar months back from a time, as Oracle's ADD_MONTHS(t, -3)
// counts them: the last day of a month, or a day the target month lacks,
// gives the target month's last day; the time of day stays. Every backend's
// purge cut-off is checked against this one table.
#pragma once

#include <array>

struct ThreeMonthsBeforeCase {
  const char* now;
  const char* cutoff;  // the oldest BewDat that stays
};

inline constexpr std::array<ThreeMonthsBeforeCase, 10> kThreeMonthsBefore = {{
    {"2024-03-15 10:11:12", "2023-12-15 10:11:12"},
    {"2024-06-15 08:00:00", "2024-03-15 08:00:00"},
    {"2024-05-31 23:59:59", "2024-02-29 23:59:59"},  // leap year
    {"2023-05-31 12:00:00", "2023-02-28 12:00:00"},
    {"2024-03-31 00:00:00", "2023-12-31 00:00:00"},
    {"2024-04-30 08:00:00", "2024-01-31 08:00:00"},  // a last day stays a last day
    {"2024-07-31 23:59:59", "2024-04-30 23:59:59"},
    {"2024-02-29 08:00:00", "2023-11-30 08:00:00"},
    {"2024-02-28 08:00:00", "2023-11-28 08:00:00"},  // not the last day in a leap year
    {"2023-02-28 08:00:00", "2022-11-30 08:00:00"},
}};
