// Status codes of the PostgreSQL backend.
//
// A statement the server refused gets the negated base-36 value of its
// five-character SQLSTATE (digits 0-9, then A-Z as 10-35): 28P01 (wrong
// password) is -3764881, 3D000 (unknown database) is -5645376. Every such
// code is -139968 (03000) or lower, clear of the layer's own codes (-102001
// and up) and of the backend's own codes for what has no SQLSTATE (-102201 and
// up, in db/SqlStatus.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "db/SqlStatus.h"

// The negative code of a SQLSTATE, or 0 when the text is not five of 0-9, A-Z.
int32_t SqlStateStatus(std::string_view sqlstate);

// The SQLSTATE that ends a libpq message written with PQERRORS_SQLSTATE
// ("...FATAL:  28P01\n"), or an empty view when the message has none.
std::string_view SqlStateInMessage(std::string_view message);
