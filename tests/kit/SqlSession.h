// Ends the SQL runtime layer's session, whichever backend the test binary
// links: a connect drops the earlier connection, with its uncommitted work,
// before it looks at its text, and this text connects nowhere.
#pragma once

#include <array>

#include "db/SqlRuntime.h"

inline void EndSqlSession() {
  std::array<char, 2> text{"x"};
  std::array<SqlHostVar, 1> vars{SqlHostVar{text.data(), 2, SqlDir::kIn, kSqlTypeString, nullptr}};
  SqlRun({SqlKind::kConnect, {}, vars});
}
