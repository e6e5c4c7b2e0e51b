#pragma once
// The bound task of an installation: the systemd user unit
// "VURN-Service-<installation id>.service" in the user's unit folder, which
// the installer writes and which starts the installed service at login,
// inside the graphical session (after it, with it, wanted by it), so that
// the service gets the display variables the desktop exports. Its start
// limit holds crash restarts to three; beside it the log-in unit
// "VURN-Login-<installation id>.service", started with every graphical
// session before the service, resets that limit, so that each log-in starts
// the service whatever the restarts before it were.
// Its expected definition comes from the binding; before it is run, enabled
// or disabled it is compared key by key with that definition, and a unit
// that differs in anything that decides what runs, as whom or when is
// never run or changed. Blocking; any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "platform/process/detached_process.h"

namespace vurn::platform::installation {

struct TaskSpec {
  std::string name;       // "VURN-Service-" + installation_id
  std::string user_sid;
  std::string executable; // the package's "vurn-service"
  std::string arguments;  // each quoted, joined by single spaces
  std::string directory;  // the package folder
  std::string marker;     // "VURN:" installation_id ":" database_id ":" manifest_sha256
  // The trust store the unit's service verifies its package against, as
  // "NAME=VALUE" (NAME one of kTrustVariables), written into the unit: a
  // user manager's environment does not carry the installer's.
  std::vector<std::string> trust;

  friend bool operator==(const TaskSpec&, const TaskSpec&) = default;
};

// The variables that point OpenSSL at a trust store.
inline constexpr std::string_view kTrustVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR"};

// `spec` with the trust store of this process (each set variable of
// kTrustVariables, made absolute against the current directory); fails
// when one cannot be written into a unit.
Result<TaskSpec> with_process_trust(TaskSpec spec);

// In double quotes, with a backslash before every "\" and """; control
// characters, "%" (a unit specifier) and "$" (environment expansion) are
// refused.
Result<std::string> quote_task_argument(std::string_view text);

Result<TaskSpec> bound_task_spec(const domain::installation::Binding& binding);

// The unit's one text form.
std::string bound_unit_text(const TaskSpec& spec);
// The form an earlier installer wrote (wanted by default.target, started
// before the desktop had exported its display).
std::string earlier_bound_unit_text(const TaskSpec& spec);
// The unit's file name: the task name and ".service".
std::string bound_unit_name(const TaskSpec& spec);
// The log-in unit's one text form and its file name.
std::string login_unit_text(const TaskSpec& spec);
std::string login_unit_name(const TaskSpec& spec);
// Writes the log-in unit as a new 0600 file in the user's unit folder; one
// already there is left for verification to judge.
Result<void> add_login_unit(const TaskSpec& spec);
// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
Result<std::string> user_unit_directory();

// What a verified unit runs.
struct TaskDefinition {
  std::string path;
  std::string program;
  std::vector<std::string> arguments;
  std::string working_directory;
  std::vector<std::string> trust;  // as TaskSpec::trust, in the unit's order
};

// The user manager behind "systemctl --user".
class UserManager {
 public:
  virtual ~UserManager() = default;
  // The answer of "is-system-running" ("offline" without a user manager).
  virtual Result<std::string> state() = 0;
  // "daemon-reload", "start", "enable", "disable" or "is-enabled" with the
  // unit; fails with the operation text on a failure.
  virtual Result<std::string> run(std::string_view verb, std::string_view unit) = 0;
};
// "systemctl --user" of this system.
std::unique_ptr<UserManager> systemctl_user_manager();

// Whether a state() answer says that no user manager runs units.
bool manager_offline(std::string_view state);

// The verified unit, absent when there is none of that name.
Result<std::optional<TaskDefinition>> find_bound_task(const TaskSpec& spec);

// The trust store the service unit carries, verified as find_bound_task
// verifies the unit but without its log-in unit, which an earlier installer
// did not write; none when there is no unit.
Result<std::vector<std::string>> bound_task_trust(const TaskSpec& spec);

// A unit of an earlier form for `spec` (this user's, owner-only) is brought
// into the current form, its login start kept: one that holds exactly the
// earlier text is rewritten, and one that holds exactly the current text
// but has no log-in unit gets it; true when it was. Anything else is left
// for verification to judge.
Result<bool> repair_earlier_unit(const TaskSpec& spec, UserManager& manager);

// The value of KEY in the "KEY=VALUE" lines of "systemctl show".
std::optional<std::string_view> unit_property(std::string_view shown, std::string_view key);

// A stopped unit as the user manager holds it.
struct UnitStop {
  // Waits its restart delay after a crash; otherwise failed: it is not
  // restarted and no later start is queued (its crash restarts ran out, or
  // its start was refused).
  bool restarting = false;
  std::string result;        // the manager's "Result"
  bool login_start = false;  // enabled: the next log-in starts it
};

// The unit's stop, when it is failed or waits its restart. Absent otherwise,
// and without a user manager.
std::optional<UnitStop> bound_unit_stop(const TaskSpec& spec, UserManager& manager);

// Finds and verifies the unit ("Bound task missing").
Result<TaskDefinition> enable_bound_task(const TaskSpec& spec);

struct BoundRun {
  // Started by the user manager, which restarts it; false when no user
  // manager runs and the verified definition was started here.
  bool supervised = true;
  std::optional<DetachedChild> child;
};
// Repaired where earlier, verified, then started by the user manager (its
// failed state and start limit reset first); without one ("offline") the
// definition is run here, in a session of its own, with the pass-through
// environment and the unit's trust store over it, its output on `log_fd`.
Result<BoundRun> run_bound_task(const TaskSpec& spec, UserManager& manager, int log_fd);

// Repairs an earlier unit, enables or disables the verified unit, then
// verifies it again.
Result<void> set_bound_task_login_start(const TaskSpec& spec, UserManager& manager, bool enabled);

}  // namespace vurn::platform::installation
