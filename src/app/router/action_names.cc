/*
 * Answers questions about action names from fixed lists: where a name stands in the action table,
 * which rules its row carries and which router group it belongs to. action_index does the lookup
 * for the row-based answers, and kActionRules is expanded from the same list as kActionNames, so
 * one index serves both. The session, keyless and revision groups are separate lists kept by hand
 * here, and an action absent from one answers false for it.
 */
#include "app/router/action_names.h"

#include <algorithm>

namespace vurn::app::router {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 9> kSessionActions = {
    "set_muted", "check_and_speak", "unlock_history", "lock_history", "unlock_history_face",
    "get_snapshot", "get_permissions", "player_action", "presence_action",
};
constexpr std::array<std::string_view, 6> kKeylessActions = {
    "lock_history", "unlock_history", "unlock_history_face",
    "get_camera_frame", "start_camera_preview", "stop_camera_preview",
};
constexpr std::array<std::string_view, 3> kRevisionActions = {
    "update_settings", "clear_environment_override", "adopt_legacy_theme",
};

namespace rows {
using K = control::ConfigurationKind;
using When = control::ScopeRule::When;
using control::no_scope;
using control::scope_at;

// Takes the scope and target columns alone, so the parameter records need not be known here. The
// rows spell K, When, no_scope and scope_at unqualified, hence the using lines above.
constexpr std::array<ActionRules, kActionCount> kActionRules = {{
#define VURN_ACTION_RULES(ident, wire, params, error, scope, target) ActionRules{scope, target},
    VURN_ACTION_LIST(VURN_ACTION_RULES)
#undef VURN_ACTION_RULES
}};
}  // namespace rows

}  // namespace

std::optional<std::size_t> action_index(std::string_view name) {
  const auto* found = std::find(kActionNames.begin(), kActionNames.end(), name);
  if (found == kActionNames.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kActionNames.begin());
}

bool is_action_name(std::string_view name) { return action_index(name).has_value(); }

// at() throws std::out_of_range for an index of kActionCount or more.
const ActionRules& action_rules(std::size_t index) { return rows::kActionRules.at(index); }

std::optional<ActionRules> action_rules(std::string_view name) {
  const auto index = action_index(name);
  if (!index) return std::nullopt;
  return action_rules(*index);
}

std::vector<std::string> action_names() { return {kActionNames.begin(), kActionNames.end()}; }

std::vector<std::string> method_list() {
  std::vector<std::string> names = action_names();
  names.insert(names.end(), kListedMethodNames.begin(), kListedMethodNames.end());
  return names;
}

bool is_session_action(std::string_view name) { return contains(kSessionActions, name); }

bool is_read_action(std::string_view name) {
  // The table test comes first, so an unlisted name such as "get_x" is no read action.
  if (!is_action_name(name)) return false;
  return (name.size() > 4 && name.starts_with("get_")) || name == "preview_reminder_batch" ||
         name == "preview_reminders_from_text";
}

bool bypasses_request_key(std::string_view name) { return contains(kKeylessActions, name); }

bool is_revision_action(std::string_view name) { return contains(kRevisionActions, name); }

}  // namespace vurn::app::router
