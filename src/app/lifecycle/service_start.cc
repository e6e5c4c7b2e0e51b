#include "app/lifecycle/service_start.h"

#include <utility>

#include "domain/installation/value_forms.h"
#include "platform/process/detached_process.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/execution_ownership.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/launch_metadata.h"
#include "platform/installation/ownership.h"
#include "platform/installation/record_files.h"
#include "platform/launch_environment.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/clock/system_clock.h"
#include "runtime/blocking.h"

namespace vurn::lifecycle {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
namespace installation = platform::installation;
using domain::installation::LaunchSpec;

bool same_spec(const LaunchSpec& a, const LaunchSpec& b) {
  using domain::installation::same_path;
  const bool gui = a.gui_app.has_value() == b.gui_app.has_value() && (!a.gui_app || same_path(*a.gui_app, *b.gui_app));
  return a.installed == b.installed && same_path(a.data_dir, b.data_dir) && same_path(a.resources, b.resources) &&
         same_path(a.service_binary, b.service_binary) && gui;
}

// The service's status when it answers, else nothing.
asio::awaitable<std::optional<Result<json::Value>>> status_of(const std::string& data_dir,
                                                              const control::ControlPlatform& platform) {
  control::ControlPlatform own = platform;
  std::string dir = data_dir;
  auto client = co_await control::ControlClient::connect(std::move(dir), std::nullopt, std::move(own));
  if (!client) co_return std::nullopt;
  json::Value params(json::Object{});
  co_return co_await client->request("service.status", std::move(params));
}

bool ready(const Result<json::Value>& status) {
  if (!status) return false;
  const json::Value* state = status->find("state");
  return !(state != nullptr && state->is_string() && state->as_string() == "stopping");
}

std::string exited_text(int code) {
  return "Service exited before ready (code " + std::to_string(code) + "); inspect its private logs";
}

std::string process_log_path(const std::string& data_dir) {
  return data_dir + (data_dir.ends_with('/') ? "" : "/") + "logs/service-process.log";
}

// Polls until the started service answers with a state other than
// "stopping"; a child that ends first ends the wait.
asio::awaitable<Result<json::Value>> wait_ready(const std::string& data_dir, const StartHooks& hooks,
                                                platform::DetachedChild* child, const char* deadline_text) {
  const runtime::Clock& clock = hooks.platform.clock ? *hooks.platform.clock : *platform::system_clock();
  const runtime::Clock::SteadyTime deadline = clock.steady_now() + hooks.ready_deadline;
  while (true) {
    if (child != nullptr) {
      if (auto code = child->exit_code()) co_return fail(exited_text(*code));
    }
    auto status = co_await status_of(data_dir, hooks.platform);
    if (status && ready(*status)) co_return std::move(**status);
    if (clock.steady_now() >= deadline) co_return fail(deadline_text);
    co_await clock.wait_until(clock.steady_now() + hooks.poll);
  }
}

}  // namespace

asio::awaitable<Result<json::Value>> start_service(StartOptions options, StartHooks hooks) {
  auto owned = installation::check_execution_ownership(options.data_dir);
  if (!owned) co_return std::unexpected(owned.error());
  const std::string data_dir = std::move(*owned);

  auto install_lock = platform::open_executor_lock(data_dir, platform::kInstallLockName);
  if (!install_lock) {
    co_return platform::lock_refused(install_lock.error(),
                                     "Installation or removal is in progress; no executor was started");
  }

  if (!options.resources) {
    auto binding = installation::read_installation_binding(data_dir);
    if (!binding) co_return std::unexpected(binding.error());
    if (*binding) {
      options.no_workers = options.no_workers || !(*binding)->workers;
    } else {
      auto settings = installation::read_start_settings(data_dir);
      if (!settings) co_return std::unexpected(settings.error());
      options.no_workers = options.no_workers || settings->no_workers;
      options.platform_ui = options.platform_ui || settings->platform_ui;
    }
  }

  if (auto status = co_await status_of(data_dir, hooks.platform)) {
    if (!*status) co_return std::unexpected(status->error());
    co_return json::Value(json::Object{{"already_running", true}, {"service", std::move(**status)}});
  }
  auto present = platform::path_information_present(data_dir);
  if (!present) co_return std::unexpected(present.error());
  if (*present) {
    auto probe = platform::open_executor_lock(data_dir, platform::kInstanceLockName);
    if (!probe) {
      co_return platform::lock_refused(
          probe.error(),
          "An executor owns storage but control is unavailable; inspect startup/recovery state before starting again");
    }
  }

  LaunchSpec spec;
  if (!options.resources) {
    auto read = installation::read_launch_metadata(data_dir);
    if (!read) co_return std::unexpected(read.error());
    spec = std::move(*read);
    if (options.service_binary) spec.service_binary = *options.service_binary;
    if (options.gui_app) spec.gui_app = options.gui_app;
  } else {
    spec.data_dir = data_dir;
    spec.resources = *options.resources;
    if (options.service_binary) {
      spec.service_binary = *options.service_binary;
    } else {
      auto binary = installation::default_service_binary();
      if (!binary) co_return std::unexpected(binary.error());
      spec.service_binary = std::move(*binary);
    }
    spec.gui_app = options.gui_app;
    spec.installed = false;
  }
  if (auto ok = installation::validate_launch_paths(spec); !ok) co_return std::unexpected(ok.error());

  auto binding = installation::read_installation_binding(data_dir);
  if (!binding) co_return std::unexpected(binding.error());

  if (!*binding) {
    auto log = platform::open_private_log_file(process_log_path(data_dir));
    if (!log) co_return std::unexpected(log.error());
    auto command = installation::service_command(spec);
    if (!command) co_return std::unexpected(command.error());
    if (options.forward_environment) {
      for (const auto& [name, value] : platform::collect_launch_environment()) {
        command->environment.push_back(name + "=" + value);
      }
    }
    if (options.no_workers) command->arguments.emplace_back("--no-workers");
    if (options.platform_ui) command->arguments.emplace_back("--platform-ui");
    command->output_fd = log->get();
    auto child = platform::start_detached(*command);
    if (!child) co_return fail("Cannot start configured Service executable: " + child.error().message());
    log->reset();
    auto status = co_await wait_ready(data_dir, hooks, &*child,
                                      "Service startup deadline reached; inspect status/logs before requesting another start");
    if (!status) co_return std::unexpected(status.error());
    co_return json::Value(json::Object{{"pid", static_cast<std::uint64_t>(child->pid())},
                                       {"service", std::move(*status)},
                                       {"started", true}});
  }

  auto state = installation::check_installation_state(data_dir);
  if (!state) co_return std::unexpected(state.error());
  const domain::installation::Binding& bound = state->binding;
  if (!same_spec(installation::binding_launch_spec(bound), spec) || (options.no_workers && bound.workers) ||
      options.platform_ui) {
    co_return fail("Installed Windows lifecycle options differ from ownership");
  }
  auto task = installation::bound_task_spec(bound);
  if (!task) co_return std::unexpected(task.error());
  std::shared_ptr<installation::UserManager> manager =
      hooks.manager ? hooks.manager : std::shared_ptr<installation::UserManager>(installation::systemctl_user_manager());
  // Without a user manager the unit's definition runs here; its output
  // goes where a directly started service's goes.
  auto log = platform::open_private_log_file(process_log_path(data_dir));
  if (!log) co_return std::unexpected(log.error());
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  // A unit has no enabled flag of its own to set before it runs (its
  // trigger is the login start), so enabling is the run's own verification.
  auto work = [spec = *task, manager, log = std::move(*log)]() -> Result<installation::BoundRun> {
    return installation::run_bound_task(spec, *manager, log.get());
  };
  auto run = co_await runtime::run_blocking(std::move(work));
  if (!run) co_return fail("Windows task startup failed");
  if (!*run) co_return std::unexpected(run->error());
  installation::BoundRun& started = **run;
  platform::DetachedChild* child = started.child ? &*started.child : nullptr;
  auto status = co_await wait_ready(data_dir, hooks, child,
                                    "Bound user unit did not become ready; inspect logs before retrying");
  if (!status) co_return std::unexpected(status.error());
  co_return json::Value(
      json::Object{{"service", std::move(*status)}, {"started", true}, {"supervised", started.supervised}});
}

Result<void> set_login_startup(const LaunchSpec& spec, bool enabled, installation::UserManager& manager) {
  auto state = installation::check_installation_state(spec.data_dir);
  if (!state && state.error().message() == installation::kNotBoundText) return fail(kLoginStartupNotInstalledText);
  if (!state) return std::unexpected(state.error());
  if (!same_spec(installation::binding_launch_spec(state->binding), spec) || !state->binding.supervised) {
    return fail(kLoginStartupOwnerText);
  }
  auto task = installation::bound_task_spec(state->binding);
  if (!task) return std::unexpected(task.error());
  return installation::set_bound_task_login_start(*task, manager, enabled);
}

}  // namespace vurn::lifecycle
