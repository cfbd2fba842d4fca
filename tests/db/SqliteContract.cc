// The backend contract on SQLite, on both declarations of the table.
#include "contract/ContractBackends.h"

std::vector<Backend> ContractBackends() {
  return {{"SQLite", MakeSqliteTestDatabase}, {"SQLitePlain", MakeSqlitePlainTestDatabase}};
}
