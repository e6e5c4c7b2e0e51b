#pragma once
// The executor form: the start-up checks that decide whether this process
// may own the data directory, the instance lock, the log, the service paths,
// the environment, the launch record and the owner credential; then the
// runtime, the control endpoint, the native host and the main task, until
// the service is asked to stop (a client, or SIGTERM, SIGHUP or SIGINT as
// the end of the session), and the orderly shutdown. Runs on the main thread.

#include "domain/error.h"
#include "service/command_line.h"

namespace vurn::service {

inline constexpr std::string_view kServiceTarget = "vurn_desktop_lib::platform::windows_service";

// A failure text at the first failing step; success after an orderly stop.
Result<void> run_executor(const ServiceOptions& options);

}  // namespace vurn::service
