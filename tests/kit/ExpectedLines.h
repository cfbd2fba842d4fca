// Bookings whose export line is known, and readers of an export file: its
// whole lines and torn rest, and how often each booking's line stands in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Installation.h"

// A booking that is handed over: source DTA, code 200 (exported as 204).
Booking HandedOver(const std::string& idn);
// A booking the code filter keeps back: source DTA, code 205. It is marked,
// never written.
Booking KeptBack(const std::string& idn);
// The export line of HandedOver(idn), line feed included.
std::string LineOf(const std::string& idn);

// n bookings with BewIDN prefix + number, every tenth kept back.
std::vector<Booking> Batch(const std::string& prefix, int n);
// The BewIDN of the bookings in batch that are handed over.
std::vector<std::string> HandedOverIds(const std::vector<Booking>& batch);

struct ExportLines {
  std::vector<std::string> lines;  // whole lines, line feed included
  std::string torn;                // bytes after the last line feed
};
ExportLines SplitLines(const std::string& file);

// How often each booking's line occurs in the file. Every line must be the
// whole line of a handed-over booking: anything else fails the calling test.
std::map<std::string, int> CountLines(const std::string& file);

// BewIDN of the rows marked transferred.
std::vector<std::string> Transferred(Installation& inst);
