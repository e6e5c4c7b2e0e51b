#pragma once
// The user actions on automation rules: saving one (checked before anything
// is written; a new rule gets a random UUID), deleting one and paging
// through the runs of all rules, newest first, 50 to a page. All three are
// refused while the history is locked for the caller.

#include "app/router/dispatcher.h"

namespace vurn::app::actions {

// Registers save_automation, delete_automation and get_automation_runs.
void add_automation_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
