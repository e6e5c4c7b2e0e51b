/*
 * Creates, disables, removes and reports the user unit of one installation on top of the helpers
 * of bound_task.h. The operations open alike: repair_earlier_unit, then find_bound_task, whose
 * error ends the call and whose empty answer means create, nothing to do, or not registered.
 * Whether the service runs is judged from two sources, the user manager and the executor lock,
 * because it can also have been started without a manager. No state is kept here between calls; it
 * lives in the unit files and in the manager.
 */
#include "platform/installation/bound_task_registration.h"

#include <charconv>
#include <string>

#include "platform/files/executor_lock.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

namespace json = domain::json;

constexpr const char* kNotStopped = "Bound task has not stopped; registration retained";

Result<std::string> unit_path(const TaskSpec& spec) {
  auto dir = user_unit_directory();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/" + bound_unit_name(spec);
}

// Whether the user manager runs the unit; no manager runs nothing.
Result<bool> unit_active(const TaskSpec& spec, UserManager& manager) {
  // An offline manager is a definite "not active", but a failed state() is passed on as an error,
  // so that removal does not go on from an unknown state.
  auto state = manager.state();
  if (!state) return std::unexpected(state.error());
  if (manager_offline(*state)) return false;
  // "is-active" answers with a failing status for every state but active.
  auto answer = manager.run("is-active", bound_unit_name(spec));
  return answer && (*answer == "active" || *answer == "activating" || *answer == "reloading");
}

// Success in taking the lock means that nobody held it. Every failure of the attempt, not just a
// lock held elsewhere, counts as running, so removal refuses when in doubt.
bool executor_running(std::string_view data_dir) {
  return !try_lock_executor(data_dir, kInstanceLockName).has_value();
}

// The unit's last exit status where a user manager reports one, else 0.
std::int64_t last_result(const TaskSpec& spec, UserManager& manager) {
  // 0 stands for a successful exit as well as for no manager, a failed query or a missing
  // property; a reader of the status cannot tell these apart.
  auto state = manager.state();
  if (!state || manager_offline(*state)) return 0;
  auto shown = manager.run("show", bound_unit_name(spec));
  if (!shown) return 0;
  const auto status = unit_property(*shown, "ExecMainStatus");
  if (!status) return 0;
  std::int32_t value = 0;
  // The view points into `shown` and has no terminator, hence the explicit end. "203" gives 203;
  // text that is no number, or one beyond 32 bits, leaves the 0.
  std::from_chars(status->data(), status->data() + status->size(), value);
  return value;
}

}  // namespace

Result<void> register_bound_task(const TaskSpec& spec, bool autostart, UserManager& manager) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  auto found = find_bound_task(spec);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    auto dir = user_unit_directory();
    if (!dir) return std::unexpected(dir.error());
    if (auto ok = create_private_directory(*dir); !ok) return ok;
    auto path = unit_path(spec);
    if (!path) return std::unexpected(path.error());
    // The service unit is written before its log-in unit. If the call ends between the two, the
    // next one finds the current text without a log-in unit, and repair_earlier_unit adds it.
    if (auto ok = write_private_file(*path, bound_unit_text(spec), std::nullopt); !ok) return ok;
    if (auto ok = add_login_unit(spec); !ok) return ok;
    // Reads the new files back through the same verification that an existing unit passes, so the
    // login start is not set on a unit that merely seemed to be written.
    auto written = find_bound_task(spec);
    if (!written) return std::unexpected(written.error());
    if (!*written) return fail("Windows task operation failed; ownership/state is unconfirmed");
  }
  // Reached for a new and for an existing unit alike, so registering again is how a changed
  // autostart setting takes effect.
  return set_bound_task_login_start(spec, manager, autostart);
}

Result<void> disable_bound_task(const TaskSpec& spec, UserManager& manager) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  auto found = find_bound_task(spec);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  return set_bound_task_login_start(spec, manager, false);
}

namespace {

// `executor_stopped` tells whether no executor of the data directory runs.
template <class Stopped>
Result<void> remove_unit(const TaskSpec& spec, UserManager& manager, Stopped executor_stopped) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  auto found = find_bound_task(spec);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  auto active = unit_active(spec, manager);
  if (!active) return std::unexpected(active.error());
  // The lock is tried only when the manager reports the unit inactive; it catches a service that
  // was started without a manager. The check stands before the login start is turned off, so a
  // refusal leaves the unit as it was.
  if (*active || !executor_stopped()) return fail(kNotStopped);
  if (auto ok = set_bound_task_login_start(spec, manager, false); !ok) return ok;
  auto path = unit_path(spec);
  if (!path) return std::unexpected(path.error());
  // The unit as its installer wrote it, with the trust store it carries.
  TaskSpec written = spec;
  // The unit may carry another trust store than `spec`, and removal compares the whole text.
  // Without the unit's own entries the expected text would differ and the file would stay.
  written.trust = (*found)->trust;
  if (auto ok = remove_private_file(*path, bound_unit_text(written)); !ok) return ok;
  auto dir = user_unit_directory();
  if (!dir) return std::unexpected(dir.error());
  return remove_private_file(*dir + "/" + login_unit_name(spec), login_unit_text(spec));
}

}  // namespace

Result<void> remove_bound_task(const TaskSpec& spec, UserManager& manager, std::string_view data_dir) {
  return remove_unit(spec, manager, [&] { return !executor_running(data_dir); });
}

Result<void> remove_bound_task(const TaskSpec& spec, UserManager& manager, const ExecutorLock&) {
  // The lock is not read: the caller's holding it is the proof, so the second check is answered
  // with a constant. An active unit still refuses the removal.
  return remove_unit(spec, manager, [] { return true; });
}

Result<json::Value> bound_task_status(const TaskSpec& spec, UserManager& manager, std::string_view data_dir) {
  if (auto repaired = repair_earlier_unit(spec, manager); !repaired) return std::unexpected(repaired.error());
  auto found = find_bound_task(spec);
  if (!found) return std::unexpected(found.error());
  if (!*found) return json::Value(json::Object{{"registered", json::Value(false)}});
  // A failed "is-enabled" is not an error of the status; it is reported as enabled = false.
  auto enabled = manager.run("is-enabled", bound_unit_name(spec));
  auto active = unit_active(spec, manager);
  if (!active) return std::unexpected(active.error());
  const bool running = *active || executor_running(data_dir);
  return json::Value(json::Object{{"enabled", json::Value(enabled.has_value() && *enabled == "enabled")},
                                  {"last_result", json::Value(last_result(spec, manager))},
                                  {"registered", json::Value(true)},
                                  {"state", json::Value(std::uint64_t{running ? 4u : 3u})}});
}

}  // namespace vurn::platform::installation
