#pragma once
// The launch record of a data directory ("control/launch.json") as a client
// reads it back, and the command of a development service started directly
// from a launch record. Blocking; reads only; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/installation/launch_record.h"
#include "platform/process/detached_process.h"

namespace vurn::platform::installation {

// The record of a data directory that passes the ownership check: its paths
// valid, for this very directory, and for an installed one equal to what
// the binding implies.
Result<domain::installation::LaunchSpec> read_launch_metadata(std::string_view data_dir);

// "vurn-service" beside the running program; nothing is looked up on disk.
Result<std::string> default_service_binary();

// "--data-dir" D "--resources" R "--background", then "--gui-app" G when
// the record names a desktop program.
std::vector<std::string> service_arguments(const domain::installation::LaunchSpec& spec);

// The paths checked and the service program checked against its role file;
// the command holds only the pass-through environment, runs in the
// program's folder and has no output yet (the caller completes it).
Result<DetachedLaunch> service_command(const domain::installation::LaunchSpec& spec);

}  // namespace vurn::platform::installation
