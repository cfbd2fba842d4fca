// One connection to the server and the statements that live on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/DeliveredKey.h"
#include "db/ora/OciHandle.h"

// The sqlcode of a client call's return code: 0, kSqlNotFound, or the negated
// ORA number from the error handle.
int32_t OraStatus(const OciApi& api, oci::sword rc, oci::OCIError* error);

// The text of a row's address as the server gives it: 18 characters for a
// row of an ordinary table, up to 4000 bytes' worth for a logical address.
inline constexpr size_t kRowAddressSize = 4001;

struct OraCursor {
  std::string text;  // the query it was opened on; empty when closed
  StmtHandle stmt;
  // One indicator per column, so that every NULL column is seen and emptied.
  std::vector<oci::sb2> indicators;
  // The buffers the columns are defined into; redefined when they change.
  std::vector<std::pair<char*, int32_t>> defined;
  // Columns the sent query selects after the caller's, for the runtime alone:
  // the address (ROWID) of the row fetched last, and its key as the caller
  // got it. A mark given exactly that key marks the row at that address.
  bool selects_address = false;
  std::array<char, kRowAddressSize> address{};
  oci::sb2 address_indicator = -1;
  DeliveredKey delivered;
  uint32_t fetched_changes = 0;  // what FinishOutputs changed in the row fetched last
};

struct OraSession {
  const OciApi* api = nullptr;  // the client library the handles belong to
  // Declared in the order of creation; members end in reverse, so the
  // statements are freed before the logoff, and the logoff before the
  // environment.
  EnvHandle env;
  ErrorHandle error;
  OciLogon logon;
  StmtHandle dynamic;                                    // the dynamic statement prepared last
  std::map<std::string, StmtHandle, std::less<>> fixed;  // prepared once per text
  OraCursor cursor;
  // The server counted no rows per element of an array DML (before Oracle
  // 12.1): marks go one by one.
  bool no_row_counts = false;
  // A mark the server applied has no answer: the work must not be committed.
  bool marks_unanswered = false;

  // Lets go of every handle without a call into the client.
  void Abandon();
  // The sqlcode of a client call's return code (OraStatus).
  int32_t Status(oci::sword rc) const { return OraStatus(*api, rc, error.get()); }
};

// Loads the client if needed and logs on. On success the session is in
// place and 0 is returned; otherwise the status and no session.
int32_t OpenOraSession(std::optional<OraSession>& session, std::string_view user,
                       std::string_view password, std::string_view service);
