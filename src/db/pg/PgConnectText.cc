/*
 * Splits a login's service name into host, port and database name, rejecting malformed text with
 * kSqlErrBadConnectText. PgConnectPartsOf copies user and password, then lets SplitHostPort check
 * the text before the first slash. WipePassword overwrites the password bytes before clearing
 * them.
 */
#include "db/pg/PgConnectText.h"

#include <cstring>

#include "base/Platform.h"
#include "db/SqlRuntime.h"

namespace {

bool IsPort(std::string_view text) {
  // At most five digits keeps value below 100000, so it cannot overflow; "0" and "65536" then fail
  // the range check.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// "host", "host:port", "[v6addr]" or "[v6addr]:port".
bool SplitHostPort(std::string_view text, PgConnectParts& parts) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    // The first ']' ends the address: "[::1]:5433" gives host "::1" and port "5433".
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!IsPort(port)) return false;
    }
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  if (host.empty()) return false;
  parts.host = host;
  parts.port = port;
  return true;
}

}  // namespace

int32_t PgConnectPartsOf(std::string_view user, std::string_view password, std::string_view service,
                         PgConnectParts& parts) {
  parts.user = user;
  parts.password = password;
  // Only the first slash splits; any later slash stays in dbname and is rejected below.
  size_t db_slash = service.find('/');
  if (db_slash == std::string_view::npos) {
    // Clears host and port that an earlier call may have left in parts.
    parts.host.clear();
    parts.port.clear();
    parts.dbname = service;
  } else {
    if (!SplitHostPort(service.substr(0, db_slash), parts)) return kSqlErrBadConnectText;
    parts.dbname = service.substr(db_slash + 1);
  }
  // No defaults: an empty user or service name must not quietly log in as
  // the system user or reach whatever database the environment points at.
  if (parts.user.empty() || parts.dbname.empty() || parts.dbname.find('/') != std::string::npos) {
    return kSqlErrBadConnectText;
  }
  return 0;
}

void WipePassword(PgConnectParts& parts) {
  platform::WipeSecret(parts.password.data(), parts.password.size());
  parts.password.clear();
}
