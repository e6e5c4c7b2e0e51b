#include "service/environment_store.h"

#include "platform/log/log.h"
#include "platform/protection/data_protection.h"
#include "storage/config/protected_env.h"

namespace vurn::service {

platform::LaunchSnapshot launch_environment() { return platform::collect_launch_environment(); }

Result<std::shared_ptr<storage::Environment>> open_environment_store(
    std::string_view data_dir, platform::LaunchSnapshot launch) {
  auto protection = platform::DataProtection::for_current_user();
  if (!protection) return std::unexpected(protection.error());
  return storage::Environment::open(data_dir, std::move(launch),
                                    storage::protected_env_codec(std::move(*protection)));
}

void log_environment_errors(storage::Environment& store) {
  store.set_error_log(
      [](std::string_view target, std::string_view line) { platform::log(platform::LogLevel::error, target, line); });
}

}  // namespace vurn::service
