#pragma once
// The executor form: the start-up checks that decide whether this process
// may own the data directory, the instance lock, the log, the service paths,
// the environment and the launch record; then the service runs until it is
// asked to stop (SIGTERM, SIGINT or SIGHUP). Runs on the main thread.

#include "domain/error.h"
#include "service/command_line.h"

namespace vurn::service {

inline constexpr std::string_view kServiceTarget = "vurn_desktop_lib::platform::windows_service";

// A failure text at the first failing step; success after an orderly stop.
Result<void> run_executor(const ServiceOptions& options);

}  // namespace vurn::service
