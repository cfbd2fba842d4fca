// The backend contract on the Oracle backend, against the client stand-in
// that evaluates the statements on a table of its own.
#include "OraTestDatabase.h"
#include "contract/ContractBackends.h"

std::vector<Backend> ContractBackends() { return {{"Oracle", MakeOraTestDatabase}}; }
