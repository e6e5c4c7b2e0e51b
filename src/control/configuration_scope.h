#pragma once
// The configuration write scope of an action request: which configured item
// (a source, an automation rule, a credential) it overwrites or deletes and
// the revision the client claims to have read, so that stale writes can be
// refused. Reads only the method, the params and expected_revision. Pure
// function; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "control/configuration_kind.h"
#include "control/request.h"

namespace vurn::control {

struct ConfigurationScope {
  ConfigurationKindText kind;
  std::string id;  // for a MiniMax credential, its per-origin name
  std::uint64_t revision = 0;
  friend bool operator==(const ConfigurationScope&, const ConfigurationScope&) = default;
};

// No scope (the action writes no single item), a scope, or a refusal.
using ScopeOutcome = std::variant<std::monostate, ConfigurationScope, ControlError>;

ScopeOutcome configuration_scope(const ControlRequest& request);

}  // namespace vurn::control
