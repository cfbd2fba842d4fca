// The frame of every run's protocol and console as the tests expect it: the
// start and end entries, the transfer line with its date masked (MaskDates),
// and the count of handed-over bookings. Each text is the program's own,
// written out once more here as an independent expectation.
#pragma once

#include <string>

inline const std::string kStart =
    "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Protokollierung gestartet:\n";
inline const std::string kEnd =
    ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Programm beendet\n\n\n\n";
inline const std::string kTransferDate =
    "\xDC"
    "bergabe vom <DATE>\n\n";
inline const std::string kConsoleStart = "Uebergabe am <DATE> gestartet\n\n";

inline std::string CountLine(int n) {
  return "\nAnzahl \xFC"
         "bergebener Buchungen : " +
         std::to_string(n) + "\n";
}
