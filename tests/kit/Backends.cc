/*
 * Lists each backend with its test-database factory; SQLiteWine and PostgreSQL are added only when
 * their build macros are defined.
 */
#include "TestDatabase.h"

std::vector<Backend> AllBackends() {
  return {
      {"SQLite", MakeSqliteTestDatabase},
      {"SQLitePlain", MakeSqlitePlainTestDatabase},
#ifdef MORVASK_WINDOWS_BIN_DIR
      {"SQLiteWine", MakeSqliteWineTestDatabase},
#endif
      {"Oracle", MakeOraTestDatabase},
#ifdef MORVASK_HAVE_PG
      {"PostgreSQL", MakePgTestDatabase},
#endif
  };
}
