#pragma once
// The environment at start-up: the accepted VURN_ variables of the launching
// process, the protected environment document of the data directory opened
// with them, and that store installed once for the whole process.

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

// Its error records go to the process's log; "环境配置已初始化" when a
// store is installed already.
Result<void> install_environment_store(std::shared_ptr<storage::Environment> store);

}  // namespace vurn::service
