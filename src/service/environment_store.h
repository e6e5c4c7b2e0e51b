#pragma once
// The environment at start-up: the accepted VURN_ variables of the launching
// process and the protected environment document of the data directory
// opened with them; the service hands the store to the core.

#include <memory>
#include <string_view>

#include "domain/error.h"
#include "platform/launch_environment.h"
#include "storage/config/environment.h"

namespace vurn::service {

platform::LaunchSnapshot launch_environment();

// Refuses a data directory that holds only a plaintext ".env".
Result<std::shared_ptr<storage::Environment>> open_environment_store(
    std::string_view data_dir, platform::LaunchSnapshot launch);

// Sends the store's error records to the process's log.
void log_environment_errors(storage::Environment& store);

}  // namespace vurn::service
