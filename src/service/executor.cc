#include "service/executor.h"

#include <chrono>
#include <filesystem>

#include "platform/canonical_path.h"
#include "platform/executable_path.h"
#include "platform/executor_lock.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/record_files.h"
#include "platform/log.h"
#include "platform/private_file.h"
#include "platform/private_root.h"
#include "platform/stop_signals.h"
#include "service/environment_store.h"
#include "service/execution_ownership.h"
#include "service/service_logger.h"
#include "service/service_paths.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;

Result<std::string> check_resources(std::string_view resources) {
  if (auto ok = platform::validate_private_path(resources); !ok) return std::unexpected(ok.error());
  if (auto held = platform::hold_private_ancestors(resources); !held) {
    return std::unexpected(held.error());
  }
  if (!resources.starts_with('/')) return fail("Resources must be absolute");
  auto canonical = platform::canonical_path(resources, "Resources directory unavailable");
  if (!canonical) return canonical;
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(*canonical, error))) {
    return fail("Resources must be a directory");
  }
  return canonical;
}

Result<void> write_launch_record(const std::string& data_dir, const std::string& resources,
                                 const ServiceOptions& options) {
  auto executable = platform::current_executable_path();
  if (!executable) return fail("Executable location unavailable");
  const domain::installation::LaunchSpec spec{data_dir, resources, *executable, options.gui_app,
                                              false};
  if (auto ok = installation::validate_launch_paths(spec); !ok) return ok;
  auto text = installation::encode_launch_spec(spec);
  if (!text) return fail("Cannot encode launch metadata");
  return installation::replace_launch_spec(data_dir, *text);
}

// Until a stop request; the process output logs are trimmed once a second.
void serve_until_stopped(const platform::StopSignals& signals, const std::string& log_dir) {
  while (!signals.wait_for(std::chrono::seconds(1))) trim_process_logs(log_dir);
}

}  // namespace

Result<void> run_executor(const ServiceOptions& options) {
  const platform::StopSignals signals = platform::StopSignals::block();

  auto resources = check_resources(options.resources);
  if (!resources) return std::unexpected(resources.error());

  // Links above the data directory are resolved here, once; below it none is
  // followed, and everything after uses the real path.
  auto root = platform::register_private_root(options.data_dir);
  if (!root) return std::unexpected(root.error());
  auto data_dir = check_execution_ownership(*root);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto lock = platform::acquire_instance_lock(*data_dir);
  if (!lock) return fail("Another executor owns this data directory");
  if (auto ok = check_no_binding(*data_dir); !ok) return ok;
  if (auto ok = develop_ownership_in(*data_dir); !ok) return ok;
  if (auto ok = installation::record_start_settings(
          *data_dir, {.no_workers = !options.workers, .platform_ui = options.platform_ui});
      !ok) {
    return ok;
  }

  const std::string log_dir = *data_dir + "/logs";
  if (auto ok = init_service_logger(log_dir); !ok) return ok;
  if (auto ok = init_service_paths(*data_dir); !ok) return ok;
  auto environment = open_environment_store(*data_dir, launch_environment());
  if (!environment) return std::unexpected(environment.error());
  if (auto ok = install_environment_store(std::move(*environment)); !ok) return ok;
  if (auto ok = platform::create_private_directory(*data_dir + "/control"); !ok) return ok;
  if (auto ok = write_launch_record(*data_dir, *resources, options); !ok) return ok;

  serve_until_stopped(signals, log_dir);
  platform::log(platform::LogLevel::info, kServiceTarget, "SERVICE_STOP_COMPLETE");
  return {};
}

}  // namespace vurn::service
