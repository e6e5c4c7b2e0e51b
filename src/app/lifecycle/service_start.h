#pragma once
// Starting the service for a data directory and waiting until it answers:
// a development dataset's service is started directly as a child in a
// session of its own; an installed one only through its bound user unit,
// never with the caller's own options. Shared by the console program and
// the service's launcher forms. Runs on the caller's async runtime; the
// unit's operations run on a blocking thread.
//
//   auto result = co_await lifecycle::start_service(options, hooks);
//   // {"pid": P, "service": S, "started": true}, {"already_running": true,
//   // "service": S} or {"service": S, "started": true, "supervised": b}

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "control/client.h"
#include "domain/error.h"
#include "domain/installation/launch_record.h"
#include "domain/json/value.h"
#include "platform/installation/bound_task.h"

namespace vurn::lifecycle {

struct StartOptions {
  std::string data_dir;
  // Present: the launch is explicit and its paths come from these options,
  // not from "control/launch.json".
  std::optional<std::string> resources;
  std::optional<std::string> service_binary;
  std::optional<std::string> gui_app;
  bool no_workers = false;
  bool platform_ui = false;
  // The caller's VURN_ settings are handed to a directly started service.
  bool forward_environment = false;
};

// What the start talks to, and its waits; they run on the platform's clock.
struct StartHooks {
  control::ControlPlatform platform;
  // The user manager of the bound unit; systemctl when null.
  std::shared_ptr<platform::installation::UserManager> manager;
  std::chrono::milliseconds ready_deadline{90'000};
  std::chrono::milliseconds poll{100};
};

boost::asio::awaitable<Result<domain::json::Value>> start_service(StartOptions options, StartHooks hooks);

inline constexpr const char* kLoginStartupOwnerText = "Windows login startup requires the bound supervised owner";
inline constexpr const char* kLoginStartupNotInstalledText =
    "Start at login needs an installed data directory; this data directory is not an installed one";

// Turns the bound unit's start at login on or off; only for the bound,
// supervised owner described by `spec`; a data directory without an
// installation (a development one) is refused as not installed. Blocking.
Result<void> set_login_startup(const domain::installation::LaunchSpec& spec, bool enabled,
                               platform::installation::UserManager& manager);

}  // namespace vurn::lifecycle
