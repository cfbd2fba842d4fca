// The backend contract on the PostgreSQL test server.
#include "contract/ContractBackends.h"

std::vector<Backend> ContractBackends() { return {{"PostgreSQL", MakePgTestDatabase}}; }
