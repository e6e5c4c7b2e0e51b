#include "service/executor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "app/core/app_core.h"
#include "app/router/core_services.h"
#include "app/scheduler/notifications.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "domain/installation_contract.h"
#include "platform/files/canonical_path.h"
#include "platform/files/executor_lock.h"
#include "platform/files/mapped_reads.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/installation/record_files.h"
#include "platform/log/internal_fault.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "platform/native/camera.h"
#include "platform/native_host.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_root.h"
#include "platform/process/executable_path.h"
#include "platform/process/resident_pages.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "service/core_stop.h"
#include "service/environment_store.h"
#include "service/execution_ownership.h"
#include "service/main_task.h"
#include "service/service_logger.h"
#include "service/workers.h"
#include "storage/database/database.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery/legacy_source.h"
#include "storage/database/storage_ready_check.h"
#include "storage/stores/operations/lifecycle.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;
using domain::installation::LaunchSpec;

constexpr auto kRuntimeShutdown = std::chrono::seconds(5);
// Long enough for the workers' first steps after the ready line.
constexpr auto kStartupSettled = std::chrono::seconds(5);

// The code and tables that start-up ran once stay resident until the system
// runs short of memory; an idle service hands them back when start-up has
// settled, on the beat grid the workers share.
boost::asio::awaitable<void> release_startup_pages() {
  co_await runtime::sleep_until(runtime::next_beat(std::chrono::steady_clock::now(), kStartupSettled));
  platform::release_read_only_pages();
}

Result<std::string> check_resources(std::string_view resources) {
  if (!resources.starts_with('/')) {
    return fail("The resources directory must be an absolute path: " + std::string(resources));
  }
  if (auto ok = platform::validate_private_path(resources); !ok) return std::unexpected(ok.error());
  if (auto held = platform::hold_private_ancestors(resources); !held) {
    return std::unexpected(held.error());
  }
  auto canonical = platform::canonical_path(resources, "Resources directory unavailable");
  if (!canonical) return canonical;
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(*canonical, error))) {
    return fail("Resources must be a directory");
  }
  return canonical;
}

// The launch record: a bound service's is its binding's.
Result<LaunchSpec> write_launch_record(const std::string& data_dir, const std::string& resources,
                                       const ServiceOptions& options, const std::optional<LaunchSpec>& bound) {
  auto executable = platform::current_executable_path();
  if (!executable) return fail("Executable location unavailable");
  LaunchSpec spec = bound ? *bound : LaunchSpec{data_dir, resources, *executable, options.gui_app, false};
  if (auto ok = installation::validate_launch_paths(spec); !ok) return std::unexpected(ok.error());
  auto text = installation::encode_launch_spec(spec);
  if (!text) return fail("Cannot encode launch metadata");
  if (auto ok = installation::replace_launch_spec(data_dir, *text); !ok) return std::unexpected(ok.error());
  return spec;
}

// A bound directory: its whole installation, the running program and its
// arguments against the binding, the package once more, and the contract
// this program can activate against the package's.
Result<void> check_bound_start(std::string_view data_dir, const ServiceOptions& options) {
  auto state = installation::check_installation_state(data_dir);
  if (!state) return std::unexpected(state.error());
  const domain::installation::Binding& binding = state->binding;
  auto executable = platform::current_executable_path();
  if (!executable) return fail("Service executable unavailable");
  auto running = platform::canonical_path(*executable, "Service executable unavailable");
  if (!running) return std::unexpected(running.error());
  if (auto ok = installation::check_host_arguments(
          binding, {*running, options.resources, options.gui_app, options.workers, options.platform_ui});
      !ok) {
    return ok;
  }
  auto package = installation::verify_package_manifest(binding.package, binding.development);
  if (!package) return std::unexpected(package.error());
  const auto contract = domain::installation_contract("service");
  const auto* own = contract.find("installation_contract");
  if (!own || !own->is_number() || own->kind() != domain::json::Value::Kind::kUnsigned ||
      own->as_unsigned() != package->manifest.installation_contract) {
    return fail("This Windows binary cannot activate that installation contract");
  }
  return {};
}

// With an installation receipt, the storage must be ready for use; a
// migrated dataset's legacy source is held for the rest of the process.
Result<std::optional<storage::recovery::LegacySourceHold>> check_receipt_storage(const std::string& data_dir) {
  auto receipt = storage::read_installation_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  if (!*receipt) return std::optional<storage::recovery::LegacySourceHold>();
  auto ready = storage::check_storage_ready(data_dir);
  if (!ready) return std::unexpected(ready.error());
  return storage::recovery::check_legacy_source(data_dir, *ready);
}

Result<std::string> owner_credential(const std::string& data_dir) {
  auto protection = platform::DataProtection::for_current_user();
  if (!protection) return std::unexpected(protection.error());
  auto credential = control::load_or_create_owner_credential(data_dir, *protection);
  if (!credential) return credential;
  if (!control::is_sendable_credential(*credential)) return fail("Invalid protected control credential");
  return credential;
}

// Everything from the runtime on: the shared objects, the ready line, the
// main task beside the message loop, and the shutdown.
Result<void> serve(const ServiceOptions& options, const std::string& data_dir, const std::string& log_dir,
                   const LaunchSpec& launch, std::string credential, std::shared_ptr<storage::Environment> environment,
                   std::optional<platform::ExecutorLock>& lock) {
  // One thread: the service's work is short steps between waits, and with a
  // second thread the two wake each other for every step of an idle beat.
  // Blocking work goes to the blocking pool.
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Cannot create Service runtime");
  auto& service_runtime = **runtime;
  auto reader = std::make_shared<const platform::SystemIdentityReader>();
  auto endpoint = control::bind_control_endpoint(service_runtime.executor(), data_dir, reader);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto events = std::make_shared<control::EventBus>(128);
  auto stop = std::make_shared<StopSignal>();
  if (auto ok = platform::NativeHost::start([weak = std::weak_ptr<StopSignal>(stop)] {
        if (auto held = weak.lock()) held->raise();
      });
      !ok) {
    return ok;
  }
  auto context = std::make_shared<ServiceContext>(events, launch, options.workers || options.platform_ui, stop);
  auto leases = std::make_shared<control::Leases>();
  context->leases = leases;

  app::core::CoreOptions core_options;
  core_options.data_dir = data_dir;
  core_options.resources_dir = launch.resources;
  core_options.logs_dir = log_dir;
  core_options.env_path = std::filesystem::path(data_dir) / ".env.dpapi";
  core_options.host = context;
  core_options.environment = std::move(environment);
  auto opened = service_runtime.block_on(app::core::AppCore::open(std::move(core_options)));
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<app::core::AppCore> core = std::move(*opened);
  if (auto ok = service_runtime.block_on(storage::db_operations::mark_running_operations_unknown(core->db)); !ok) return ok;
  context->attach_core(core);

  auto handler = app::router::make_service_router(core, context, {credential, options.workers, events.get(), leases.get()});
  auto server = std::make_shared<control::ControlServerState>(std::move(credential), std::move(handler),
                                                              [stop] { stop->raise(); });
  server->request_tasks = std::make_shared<runtime::TaskSet>(service_runtime.executor());
  install_native_shell(context);

  if (options.platform_ui || options.workers || launch.gui_app) start_session_observer(core);
  if (options.workers) {
    // Attached before the ready line: applications notify as the session starts.
    service_runtime.block_on(
        app::scheduler::attach_notification_capture(core->data_dir, {core, &core->settings}, core->db));
    start_workers(core);
    prepare_system_voice(core);
    settle_job_counts(core);
  }
  if (launch.gui_app && !options.background) {
    launch_gui(service_runtime.executor(), launch, std::make_shared<platform::NativeSystemState>());
  }
  platform::log(platform::LogLevel::info, kServiceTarget,
                options.workers ? "SERVICE_CONTROL_READY workers=true" : "SERVICE_CONTROL_READY workers=false");

  service_runtime.spawn(release_startup_pages());
  // Its mapping reads a missing page alone, so the file is read ahead for
  // the walks that read all of it; from here, not before the ready line,
  // whose reads would wait behind it.
  platform::read_ahead_in_background(std::filesystem::path(data_dir) / storage::kDatabaseFileName);

  auto clock = core->db.clock();
  MainTaskInput input{std::move(*endpoint), server, stop, context,
                      std::make_shared<CoreStop>(core_stop_parts(std::move(core))), log_dir, std::move(clock)};
  auto task = boost::asio::co_spawn(boost::asio::make_strand(service_runtime.executor()),
                                    service_main_task(std::move(input)), boost::asio::use_future);
  auto loop = platform::NativeHost::run_message_loop();
  shell_teardown();

  // The loop ends only through the stop; one that ended first says so.
  if (!stop->raised()) {
    platform::log(platform::LogLevel::warn, kServiceTarget,
                  "SERVICE_STOP_REQUESTED;" + platform::log_field("by", "message_loop_end"));
  }
  stop->raise();
  std::optional<MainTaskOutput> output;
  try {
    output = task.get();
  } catch (...) {
    // A fault of the main task, logged by where it was caught. Without its
    // output the shutdown below is unconfirmed and keeps the storage lock.
    platform::log_internal_fault(__FILE__, __LINE__);
  }
  server.reset();
  Result<void> shutdown;
  if (!output) {
    shutdown = fail("Service shutdown task failed; inspect recovery state");
  } else if (output->database) {
    auto closed = service_runtime.block_on(storage::Database::shutdown(std::move(*output->database)));
    if (!closed) shutdown = fail("Cannot confirm database shutdown");
  }
  service_runtime.shutdown(kRuntimeShutdown);

  if (!shutdown) {
    platform::log(platform::LogLevel::error, kServiceTarget,
                  "SERVICE_STORAGE_SHUTDOWN_UNCONFIRMED; lock_retained_until_process_exit");
    // Held until the process exits: another executor must not take storage
    // whose closing was not confirmed.
    new platform::ExecutorLock(std::move(*lock));
    return shutdown;
  }
  if (output->accept_failed) {
    return fail("Private control endpoint failed; storage is closed, inspect logs before restart");
  }
  if (!loop) return loop;
  platform::log(platform::LogLevel::info, kServiceTarget, "SERVICE_STOP_COMPLETE");
  return {};
}

}  // namespace

Result<void> run_executor(const ServiceOptions& options, std::unique_ptr<platform::camera::CaptureSource> camera) {
  if (camera && !platform::native::install_capture_source(std::move(camera))) {
    return fail("Camera source is already chosen");
  }
  // Everything the run creates (the data directory, the database and its
  // companions, logs, records) is the owner's alone.
  platform::use_private_umask();
  // A session end that comes during the start-up waits for the message loop.
  platform::NativeHost::watch_session_end_signals();

  auto resources = check_resources(options.resources);
  if (!resources) return std::unexpected(resources.error());

  // Links above the data directory are resolved here, once; below it none is
  // followed, and everything after uses the real path.
  if (!options.data_dir.starts_with('/')) {
    return fail("The data directory must be an absolute path: " + options.data_dir);
  }
  auto root = platform::register_private_root(options.data_dir);
  if (!root) return std::unexpected(root.error());
  auto data_dir = check_execution_ownership(*root);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto acquired = platform::acquire_instance_lock(*data_dir);
  if (!acquired) return platform::lock_refused(acquired.error(), "Another executor owns this data directory");
  std::optional<platform::ExecutorLock> lock(std::move(*acquired));
  auto binding = installation::read_installation_binding(*data_dir);
  if (!binding) return std::unexpected(binding.error());
  std::optional<LaunchSpec> bound;
  if (*binding) {
    if (auto ok = check_bound_start(*data_dir, options); !ok) return ok;
    bound = installation::binding_launch_spec(**binding);
  } else if (auto ok = develop_ownership_in(*data_dir); !ok) {
    return ok;
  }
  auto legacy = check_receipt_storage(*data_dir);
  if (!legacy) return std::unexpected(legacy.error());
  if (!bound) {
    if (auto ok = installation::record_start_settings(
            *data_dir, {.no_workers = !options.workers, .platform_ui = options.platform_ui});
        !ok) {
      return ok;
    }
  }

  const std::string log_dir = *data_dir + "/logs";
  if (auto ok = init_service_logger(log_dir); !ok) return ok;
  // A fault that ends the process is logged by where it happened, never by
  // what it said; this build cannot tell where, so it says "unknown".
  std::set_terminate([] {
    platform::log_internal_fault("", 0);
    std::abort();
  });
  auto environment = open_environment_store(*data_dir, launch_environment());
  if (!environment) return std::unexpected(environment.error());
  log_environment_errors(**environment);
  if (auto ok = platform::create_private_directory(*data_dir + "/control"); !ok) return ok;
  auto launch = write_launch_record(*data_dir, *resources, options, bound);
  if (!launch) return std::unexpected(launch.error());
  auto credential = owner_credential(*data_dir);
  if (!credential) return std::unexpected(credential.error());

  return serve(options, *data_dir, log_dir, *launch, std::move(*credential), std::move(*environment), lock);
}

}  // namespace vurn::service
