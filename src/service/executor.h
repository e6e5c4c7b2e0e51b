#pragma once
// The executor form: the start-up checks that decide whether this process
// may own the data directory, the instance lock, the log, the service paths,
// the environment, the launch record and the owner credential; then the
// runtime, the control endpoint, the native host and the main task, until
// the service is asked to stop (a client, or SIGTERM, SIGHUP or SIGINT as
// the end of the session), and the orderly shutdown. Runs on the main thread.

#include <memory>

#include "domain/error.h"
#include "platform/camera/capture_source.h"
#include "service/command_line.h"

namespace vurn::service {

inline constexpr std::string_view kServiceTarget = "vurn_desktop_lib::platform::windows_service";

// A failure text at the first failing step; success after an orderly stop.
// `camera` replaces the system's capture source for the whole process (a
// test program's picture source); the service program never gives one.
Result<void> run_executor(const ServiceOptions& options, std::unique_ptr<platform::camera::CaptureSource> camera = {});

}  // namespace vurn::service
