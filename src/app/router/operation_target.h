#pragma once
// The resource a write action names as its "target", recorded with its
// control operation before it runs. Each action names its rule in its row of
// the action table. Pure functions.

#include <cstdint>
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

// Where an action's target comes from: nowhere, a fixed id, the text at
// `key` of the params member `record` (of the params themselves when
// `record` is empty), the item its configuration scope named, an owner
// enrolment of a presence action, or the kind a connection test names.
struct TargetRule {
  enum class From : std::uint8_t { none, fixed, params, scope, enrolment, connection_check };
  From from = From::none;
  std::string_view kind;
  std::string_view record;
  std::string_view key;  // for a fixed target, its id
};

constexpr TargetRule no_target() { return {}; }
constexpr TargetRule fixed_target(std::string_view kind, std::string_view id) {
  return {TargetRule::From::fixed, kind, {}, id};
}
constexpr TargetRule target_at(std::string_view kind, std::string_view record, std::string_view key) {
  return {TargetRule::From::params, kind, record, key};
}
constexpr TargetRule scope_target(std::string_view kind) { return {TargetRule::From::scope, kind, {}, {}}; }
constexpr TargetRule enrolment_target() { return {TargetRule::From::enrolment, "identity", {}, "owner"}; }
constexpr TargetRule connection_check_target() { return {TargetRule::From::connection_check, {}, {}, {}}; }

// None when the rule names no target or its id is missing or not a text.
std::optional<OperationTarget> operation_target(const TargetRule& rule, const domain::json::Value& params,
                                                const std::optional<control::ConfigurationScope>& scope);

}  // namespace vurn::app::router
