#pragma once
// The configuration write scope of an action request: which configured item
// (a source, an automation rule, a credential) it overwrites or deletes and
// the revision the client claims to have read, so that stale writes can be
// refused. Each action names its rule in its row of the action table; the
// scope reads only the params and expected_revision. Pure functions; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Where an action's params name the item it writes. The id is `id_key` of
// the params member `record`, or of the params themselves when `record` is
// empty; a record also carries the revision the client read, as "revision".
struct ScopeRule {
  enum class When : std::uint8_t {
    never,       // the action writes no single configured item
    always,
    saving,      // only when params "save" is true
    named,       // only when the id is a non-empty text
    text_id,     // only when the id is a text
  };
  When when = When::never;
  ConfigurationKind kind = ConfigurationKind::source;
  std::string_view record;
  std::string_view id_key;
  constexpr bool scoped() const { return when != When::never; }
};

constexpr ScopeRule no_scope() { return {}; }
constexpr ScopeRule scope_at(ConfigurationKind kind, std::string_view record, std::string_view id_key,
                             ScopeRule::When when = ScopeRule::When::always) {
  return {when, kind, record, id_key};
}

// No scope (the action writes no single item), a scope, or a refusal.
using ScopeOutcome = std::variant<std::monostate, ConfigurationScope, ControlError>;

ScopeOutcome configuration_scope(const ScopeRule& rule, const ControlRequest& request);

}  // namespace vurn::control
