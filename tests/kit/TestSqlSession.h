// A session of the SQL runtime layer of a test's own: a new backend object
// (by default of the backend the test binary links) that SqlRun and the
// statement modules use while this lives. Its end drops the connection and
// the uncommitted work.
#pragma once

#include <memory>

#include "db/SqlFront.h"

class TestSqlSession {
 public:
  explicit TestSqlSession(std::unique_ptr<SqlBackend> backend = MakeSqlBackend())
      : session_(std::move(backend)) {}

 private:
  SqlSession session_;
  ScopedSqlSession current_{session_};
};

// Drops the connection of the session SqlRun uses now, with its uncommitted work.
inline void EndSqlSession() { CurrentSqlSession().Disconnect(); }
