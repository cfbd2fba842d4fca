#include "TempDb.h"

#include "db/SQLHlp.h"

TempDb::TempDb(const char* ddl) { NewBookingFile(path(), ddl); }

// The session goes before its folder does.
TempDb::~TempDb() { EndSqlSession(); }

int32_t ConnectTo(const std::string& path) {
  return SQL_Connect("u", "p", path.c_str(), "KELDOMAR");
}
