// A backend whose client library is linked into the executable: the program
// would not have started without it, so there is nothing to check.
#include "run/InstallCheck.h"

bool CheckDatabaseClient(CheckLines&) { return true; }
