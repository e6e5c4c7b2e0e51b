#pragma once
// The user actions of the control protocol: their names in the fixed order of
// the action table, their scope and target rules, the groups the router sorts
// them into, and the full list of names that "actions.list" answers. Pure
// functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/router/action_list.h"
#include "app/router/operation_target.h"
#include "control/configuration_scope.h"

namespace vurn::app::router {

inline constexpr std::size_t kActionCount = 67;

// Each action, by its position in the action table.
enum class Action : std::uint8_t {
#define VURN_ACTION_ENUM(ident, wire, params, error, scope, target) ident,
  VURN_ACTION_LIST(VURN_ACTION_ENUM)
#undef VURN_ACTION_ENUM
};

// The action table, in order. Three names hold dots; they are actions all the same.
inline constexpr std::array<std::string_view, kActionCount> kActionNames = {
#define VURN_ACTION_WIRE(ident, wire, params, error, scope, target) wire,
    VURN_ACTION_LIST(VURN_ACTION_WIRE)
#undef VURN_ACTION_WIRE
};

// The dotted methods "actions.list" names after the actions, in its order.
inline constexpr std::array<std::string_view, 29> kListedMethodNames = {
    "agent.receive", "agent.permissions", "agent.dismiss", "agent.focus", "mail.drafts.list",
    "preview.start", "preview.frame", "service.status", "service.stop", "service.open_gui",
    "settings.get", "history.status", "sources.list", "automations.list", "secrets.status",
    "messages.list", "messages.get", "events.subscribe", "events.next", "operations.get",
    "operations.list", "operations.cancel", "diagnostics.get", "gui.heartbeat", "workspace.get",
    "messages.detail", "messages.events", "messages.text", "automations.run",
};

// Position in kActionNames; none for any other name (bytes compared exactly).
std::optional<std::size_t> action_index(std::string_view name);
bool is_action_name(std::string_view name);

// What an action's row says of the item it writes: the configured item whose
// revision it checks, and the resource its operation names.
struct ActionRules {
  control::ScopeRule scope;
  TargetRule target;
};
// The rules of the action at `index` of the table.
const ActionRules& action_rules(std::size_t index);
// The rules of the action `name`; none for any other name.
std::optional<ActionRules> action_rules(std::string_view name);
// The action names in table order, as a new list.
std::vector<std::string> action_names();
// "actions.list": the 67 actions, then the 29 methods.
std::vector<std::string> method_list();

// Run without the history guard.
bool is_session_action(std::string_view name);
// Need no request key: names longer than four bytes that begin with "get_",
// and the two reminder previews.
bool is_read_action(std::string_view name);
// Need no request key either (history unlocks and camera preview).
bool bypasses_request_key(std::string_view name);
// Need the request's expected_revision.
bool is_revision_action(std::string_view name);

}  // namespace vurn::app::router
