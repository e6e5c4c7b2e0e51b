#pragma once
// The resource a write action names as its "target", recorded with its
// control operation before it runs. Pure function.

#include <optional>
#include <string>
#include <string_view>

#include "control/configuration_scope.h"
#include "domain/json/value.h"

namespace vurn::app::router {

struct OperationTarget {
  std::string kind;
  std::string id;
  friend bool operator==(const OperationTarget&, const OperationTarget&) = default;
};

// None when the action has no target or its id is missing or not a text;
// the credential actions take the item the configuration scope named.
std::optional<OperationTarget> operation_target(std::string_view name, const domain::json::Value& params,
                                                const std::optional<control::ConfigurationScope>& scope);

}  // namespace vurn::app::router
