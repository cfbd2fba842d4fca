// Status codes of the Oracle backend: every error is the negated ORA number,
// except failures that happen before the client library can report one,
// which have codes of their own in db/SqlStatus.h; see docs/oracle.md.
#pragma once

#include "db/SqlStatus.h"
