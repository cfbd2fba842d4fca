// What tests may use of the Oracle backend: backend objects of their own.
#pragma once

#include <memory>

#include "db/SqlBackend.h"

// How a backend object's connection ends with the object.
enum class OraAtEnd {
  kLogOff,         // rolled back and logged off through the client
  kLeaveToServer,  // let go without a call into the client (at process end)
};

std::unique_ptr<SqlBackend> MakeOraBackend(OraAtEnd at_end);
