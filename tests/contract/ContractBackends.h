// The backends a test binary runs the backend contract on: each binary that
// compiles the contract suite defines this for the backend it links.
#pragma once

#include <vector>

#include "kit/TestDatabase.h"

std::vector<Backend> ContractBackends();
