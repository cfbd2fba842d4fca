// What the run and morvask-take say of the repair of what a dead run left.
#pragma once

#include "base/Report.h"
#include "export/ExportFile.h"

// Says an outcome the run and morvask-take report alike, with its value (the
// bytes cut or kept, or the record's name), and returns true. Returns false,
// saying nothing, for a file system that keeps no records, a commit still
// open and a failed repair: each program says those in its own words and
// acts on them.
bool SayRepair(const Repair& repair, const Reporter& say);
