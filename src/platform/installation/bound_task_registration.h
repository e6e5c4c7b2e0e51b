#pragma once
// What the installer does with the bound user service of an owner: writes
// its unit once (never over another file), keeps its login start in line
// with the user's autostart setting, removes it only while it is stopped
// and still holds the text written, and reports it. Each first repairs a
// unit of the earlier form (repair_earlier_unit). The unit's form and its
// verification are bound_task.h's. Blocking; any thread.

#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/bound_task.h"

namespace vurn::platform::installation {

// Creates the unit as a new 0600 file when there is none (one that verifies
// is left as it is; one that differs gives its verification text), then
// sets its login start to `autostart` and verifies it again.
Result<void> register_bound_task(const TaskSpec& spec, bool autostart, UserManager& manager);

// A unit has no enabled state apart from its login start: this verifies a
// present unit and turns its login start off, so that an owner that is
// replaced or removed no longer starts at login. An absent unit is success.
Result<void> disable_bound_task(const TaskSpec& spec, UserManager& manager);

// Refuses while the unit is active or the data directory's "instance.lock"
// is held; otherwise turns the login start off and removes the file while
// it still holds the text written. An absent unit is success.
Result<void> remove_bound_task(const TaskSpec& spec, UserManager& manager, std::string_view data_dir);
// The same for a caller that holds the data directory's "instance.lock",
// which proves that no executor runs.
Result<void> remove_bound_task(const TaskSpec& spec, UserManager& manager, const ExecutorLock& instance_lock);

// {"registered": false}, or "enabled", "last_result", "registered" and
// "state" (4 while running, else 3).
Result<domain::json::Value> bound_task_status(const TaskSpec& spec, UserManager& manager, std::string_view data_dir);

}  // namespace vurn::platform::installation
