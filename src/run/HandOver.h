// The hand-over: every pending booking read, its export line written and
// its mark made, with what the run says of each, in the cursor's order.
#pragma once

#include <cstdint>

#include "base/Report.h"

struct ExportFile;

struct HandOver {
  int32_t counter = 0;           // export lines the file received
  int32_t marks_refused = 0;     // marks the database refused
  int32_t lines_taken_back = 0;  // lines of refused marks taken back out of the file
  bool lines_failed = false;     // a line could not be written: its booking stays pending
  bool read_failed = false;      // the cursor ended with an error, not with its last row
  bool line_stuck = false;       // a refused booking's line could not be taken back
  // The line feed that ends a foreign last line could not be written or made
  // durable at the first line (ExportFile::line_feed_fault): nothing more was
  // read or said, and the run must end without a commit.
  bool file_failed = false;
};

// Every pending booking, with up to two of the backend's windows of marks in
// flight (none where it sends none ahead); whatever the window, the same
// bytes are written and said. Ends with the count of lines the file received.
HandOver HandOverBookings(ExportFile& export_file, bool verbose, const Reporter& say);
