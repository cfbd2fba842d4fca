#include "TestDatabase.h"

std::vector<Backend> AllBackends() {
  return {
      {"SQLite", MakeSqliteTestDatabase},
      {"SQLitePlain", MakeSqlitePlainTestDatabase},
#ifdef MORVASK_HAVE_PG
      {"PostgreSQL", MakePgTestDatabase},
#endif
  };
}
