#pragma once
// The installation contract: the small JSON object by which each program
// says what it is (product, role, build and the installation layout it can
// run). Build constants only; no failure.

#include <string_view>

#include "domain/json/value.h"

namespace vurn::domain {

// Layout version of the object itself.
inline constexpr unsigned kContractVersion = 1;
// The version of the installation layout this build can run is a build
// value: 0 in a development build, 1 in the production programs, which are
// the only ones a signed production package may carry.

// The object for `role` ("service", "cli" or "client"). Keys come out sorted
// when written; the desktop program adds its own two keys.
json::Value installation_contract(std::string_view role);

}  // namespace vurn::domain
