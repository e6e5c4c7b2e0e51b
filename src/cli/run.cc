/*
 * Turns one argument list into one activity and prints what it gives. cli_main builds the Console
 * and calls run, which parses, refuses misplaced options, settles the data directory and then
 * dispatches to the MCP server, a service sub-command, an agent hook or a control command. The
 * asynchronous commands are coroutines that own their arguments and are driven to their end by
 * run_task, so the dispatching code stays synchronous. Results are printed where they are
 * produced, while failures travel up as Result errors and are worded for standard error in
 * cli_main.
 */
#include "cli/run.h"

#include <optional>
#include <string_view>
#include <vector>

#include "app/core/offline_preparation/offline_preparation.h"
#include "cli/agent_hooks.h"
#include "cli/command_input.h"
#include "cli/execute.h"
#include "cli/install_command.h"
#include "cli/legacy_migration.h"
#include "cli/lifecycle.h"
#include "cli/options.h"
#include "cli/ownership_publication.h"
#include "cli/package_check.h"
#include "cli/package_cleanup.h"
#include "cli/recovery_commands.h"
#include "cli/routes.h"
#include "cli/uninstall_command.h"
#include "cli/uninstall_ui.h"
#include "cli/usage.h"
#include "domain/installation_contract.h"
#include "domain/json/text_writer.h"
#include "mcp/server.h"
#include "platform/installation/bound_task.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/installed_trust.h"
#include "platform/installation/ownership.h"
#include "platform/message_box.h"
#include "platform/protection/random_uuid.h"
#include "runtime/runtime.h"
#include "storage/database/installation_receipt.h"

namespace vurn::cli {
namespace {

namespace json = domain::json;

// Matches the whole command, not a prefix: `service install` matches "install", but `service
// install extra` has three words and matches nothing.
bool is_service(const std::vector<std::string>& words, std::initializer_list<std::string_view> actions) {
  if (words.size() != 2 || words[0] != "service") return false;
  for (std::string_view action : actions) {
    if (words[1] == action) return true;
  }
  return false;
}

Result<void> not_available(std::string_view what) {
  return fail(std::string(what) + " is not available in this build");
}

// Holds three options to the one service action that reads each of them. run calls this before it
// looks for a data directory, so a misplaced option is refused without any discovery.
Result<void> check_options(const CommandLine& line) {
  const CliOptions& o = line.options;
  const auto& words = line.words;
  if (o.launcher_pid && !is_service(words, {"uninstall-ui"})) {
    return fail("Launcher PID applies only to Windows interactive uninstall");
  }
  if (o.retry_identity_removal && !is_service(words, {"reconcile-uninstall"})) {
    return fail("Identity removal retry applies only to Windows service reconcile-uninstall");
  }
  if (o.retry_identity_registration && !is_service(words, {"reconcile-install"})) {
    return fail("Identity registration retry applies only to Windows service reconcile-install");
  }
  return {};
}

// Works on the package alone and needs no data directory, which is why run calls it before
// choosing one. The development-package flag is not refused here because it is passed on to the
// report.
Result<void> package_check(const CliOptions& o, const Console& console) {
  if (o.target_app || o.no_start || o.no_supervisor || o.legacy_data_dir) {
    return fail("Installation options do not apply to read-only package inspection");
  }
  if (!o.package) return fail("Package check requires --package");
  auto report = package_check_report(*o.package, o.allow_development_package);
  if (!report) return std::unexpected(report.error());
  console.write_line(json::to_pretty_text(*report));
  return {};
}

// An explicit --data-dir wins and skips discovery altogether. Either way the result must begin
// with a slash: `--data-dir data` is refused, not resolved against the working directory.
Result<std::string> choose_data_dir(const CommandLine& line) {
  const CliOptions& o = line.options;
  std::string dir;
  if (o.data_dir) {
    dir = *o.data_dir;
  } else {
    platform::installation::adopt_installed_trust("cli");
    auto discovered = platform::installation::discover_installed_default("cli");
    if (!discovered) return std::unexpected(discovered.error());
    dir = std::move(*discovered);
  }
  if (!dir.starts_with('/')) return fail("Data directory must be absolute");
  return dir;
}

// Reads words[1] unchecked, so it may be called only for a two-word service command, as
// service_command does.
Result<void> install_checks(const CommandLine& line, const std::string& data_dir) {
  const CliOptions& o = line.options;
  const std::string& action = line.words[1];
  if (o.resources || o.service_binary || o.gui_app || o.platform_ui) {
    return fail("Installed executables/resources come only from the verified package");
  }
  if (action == "rollback") {
    // The result has two layers: the outer one is a failed read, the inner one a directory without
    // a binding. Rollback needs an existing owner, so both end it here.
    auto binding = platform::installation::read_installation_binding(data_dir);
    if (!binding) return std::unexpected(binding.error());
    if (!*binding) return fail("No Windows installed owner to roll back");
  }
  // install_task dereferences the package and target_app options for install and rollback, and
  // these refusals are what make that valid. reconcile-install takes neither from the command
  // line, so it is let through without them.
  if (action != "reconcile-install") {
    if (!o.package) return fail("Windows install requires --package");
    if (!o.target_app) return fail("Windows install requires explicit --target-app directory");
    if (o.no_supervisor) return fail("Windows installed owners require their scoped supervisor");
    // The three legacy options go together or not at all. Giving just --legacy-executable, for
    // example, is refused with the message that --legacy-data-dir is required.
    if (o.legacy_data_dir || o.legacy_executable || o.legacy_credentials_dir) {
      if (!o.legacy_data_dir) return fail("First migration requires --legacy-data-dir");
      if (!o.legacy_executable) return fail("First migration requires --legacy-executable");
      if (!o.legacy_credentials_dir) return fail("First migration requires --legacy-credentials-dir");
    }
  }
  return {};
}

// Shared by the four removal actions. run lets the package and install options through for all of
// them, so the narrowing for removal happens here.
Result<void> removal_checks(const CommandLine& line) {
  const CliOptions& o = line.options;
  const std::string& action = line.words[1];
  if (o.no_start || o.no_supervisor || o.allow_development_package || o.target_app) {
    return fail("Installation flags do not apply to exact-owner removal");
  }
  if (o.package && action != "cleanup-package") return fail("Only cleanup-package accepts --package during removal");
  if (o.resources || o.service_binary || o.gui_app || o.no_workers || o.platform_ui) {
    return fail("Launch options do not apply to exact-owner removal");
  }
  // service_command dereferences the package option for cleanup-package right after these checks
  // and relies on this refusal.
  if (action == "cleanup-package" && !o.package) return fail("Code cleanup requires explicit --package");
  return {};
}

// Unlike install, where leaving out all three legacy options is allowed, migrate needs every one
// of them, and names the first that is missing.
Result<void> migrate_command(const CliOptions& o, const std::string& data_dir, const Console& console) {
  if (!o.legacy_data_dir) return fail("Windows migration requires --legacy-data-dir");
  if (!o.legacy_executable) return fail("Windows migration requires explicit --legacy-executable");
  if (!o.legacy_credentials_dir) {
    return fail("Windows migration requires explicit --legacy-credentials-dir (which may be absent)");
  }
  auto report = run_migration({data_dir, *o.legacy_data_dir, *o.legacy_executable, *o.legacy_credentials_dir});
  if (!report) return std::unexpected(report.error());
  console.write_line(json::pretty_text(json::to_text(*report)));
  return {};
}

// Runs one task on a runtime of its own; `failure` when none can be built.
template <class T>
Result<T> run_task(boost::asio::awaitable<Result<T>> task, const char* failure) {
  // A runtime that cannot start is reported with the caller's text, while an error from the task
  // itself comes back unchanged.
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail(failure);
  // The outcome is held in a local so that the runtime can be shut down before returning, whether
  // the task succeeded or failed.
  Result<T> outcome = (*runtime)->block_on(std::move(task));
  (*runtime)->shutdown(std::chrono::seconds(5));
  return outcome;
}

// The task owns what it uses: the runtime thread outlives this frame's
// arguments only by what it was given.
boost::asio::awaitable<Result<json::Value>> lifecycle_task(std::string data_dir, std::vector<std::string> words,
                                                           ClientEnvironment environment,
                                                           lifecycle::LaunchOptions launch) {
  // words and environment stay in this coroutine's frame, and awaiting here keeps that frame alive
  // until the inner command ends. Returning the inner awaitable directly would lose that.
  co_return co_await lifecycle::run_command(std::move(data_dir), words, environment, std::move(launch));
}

boost::asio::awaitable<Result<std::string>> execute_task(CliRequest request, ClientEnvironment environment) {
  co_return co_await execute(std::move(request), environment);
}

// The offline start-up; gives the receipt it recorded.
boost::asio::awaitable<Result<domain::model::Receipt>> prepare_task(std::string data_dir) {
  // Preparation must come first, since the receipt is then read back from the data directory. A
  // missing receipt after a successful preparation counts as an invalid one, not as an empty
  // result.
  auto prepared = co_await app::core::prepare_installation(data_dir);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto receipt = storage::read_installation_receipt(data_dir);
  if (!receipt) co_return std::unexpected(receipt.error());
  if (!*receipt) co_return fail(storage::kInvalidReceiptText);
  co_return std::move(**receipt);
}

boost::asio::awaitable<Result<json::Value>> install_task(CommandLine line, std::string data_dir,
                                                         ClientEnvironment environment) {
  const CliOptions& o = line.options;
  const InstallEnvironment env = install_environment(environment);
  // This branch has to come before the InstallRequest below, which dereferences package options
  // that reconcile-install may lack.
  if (line.words[1] == "reconcile-install") {
    // Named first: g++ 12 destroys an aggregate temporary of a co_await twice.
    ReconcileRequest reconcile{data_dir, !o.no_start, o.retry_identity_registration};
    co_return co_await reconcile_install(std::move(reconcile), env);
  }
  // The values are positional and must follow the member order of InstallRequest. The negative
  // flags are turned round on the way: `service rollback --no-start` passes false for starting and
  // true for the rollback member.
  InstallRequest request{o.legacy_data_dir, o.legacy_executable, o.legacy_credentials_dir, o.allow_development_package,
                         !o.no_workers,     !o.no_start,         line.words[1] == "rollback", data_dir,
                         *o.package,        *o.target_app};
  co_return co_await install(std::move(request), env);
}

// `uninstall` and `uninstall-ui` both begin with stage_uninstall; only reconcile-uninstall resumes
// from the recorded journal and can carry the identity retry flag.
boost::asio::awaitable<Result<json::Value>> uninstall_task(CommandLine line, std::string data_dir,
                                                           ClientEnvironment environment) {
  // The stop_service step inside env keeps a reference to environment. Both live in this
  // coroutine's frame, so the calls below must be awaited here and not handed out.
  const UninstallEnvironment env = uninstall_environment(environment);
  if (line.words[1] == "reconcile-uninstall") {
    co_return co_await reconcile_uninstall(std::move(data_dir), line.options.retry_identity_removal, env);
  }
  co_return co_await stage_uninstall(std::move(data_dir), env);
}

// Does its work without suspending. The coroutine form lets it go through run_task like the other
// installation commands, and it needs no client environment.
boost::asio::awaitable<Result<json::Value>> installation_status_task(std::string data_dir) {
  co_return native_acceptance_report(data_dir, bound_task_operations());
}

// Builds the control platform on demand. Commands with checks of their own call this after them,
// so a refused command does not build a platform.
Result<ClientEnvironment> client_environment(const Console& console) {
  auto platform = console.platform();
  if (!platform) return std::unexpected(platform.error());
  return ClientEnvironment{std::move(*platform), console.write_line};
}

// Expects a two-word service command whose action run has already matched. Each branch prints its
// own result and returns, and the option checks of the install and removal groups run before their
// work starts.
Result<void> service_command(const CommandLine& line, const std::string& data_dir, const Console& console) {
  const std::string& action = line.words[1];
  if (action == "stop" || action == "start" || action == "restart") {
    auto environment = client_environment(console);
    if (!environment) return std::unexpected(environment.error());
    const CliOptions& o = line.options;
    // These are the launch options that the install and removal checks refuse or, for no_workers,
    // treat separately; here they are passed on as given and in the member order of LaunchOptions.
    lifecycle::LaunchOptions launch{o.resources, o.service_binary, o.gui_app, o.no_workers, o.platform_ui};
    auto result = run_task(lifecycle_task(data_dir, line.words, std::move(*environment), std::move(launch)),
                           "Cannot initialize lifecycle client");
    if (!result) return std::unexpected(result.error());
    console.write_line(json::to_pretty_text(*result));
    return {};
  }
  if (is_service(line.words, {"install", "rollback", "reconcile-install"})) {
    if (auto ok = install_checks(line, data_dir); !ok) return ok;
    auto environment = client_environment(console);
    if (!environment) return std::unexpected(environment.error());
    auto result =
        run_task(install_task(line, data_dir, std::move(*environment)), "Cannot initialize Windows installer");
    if (!result) return std::unexpected(result.error());
    console.write_line(json::to_pretty_text(*result));
    return {};
  }
  if (action == "installation-status") {
    auto result = run_task(installation_status_task(data_dir), "Cannot initialize Windows installer");
    if (!result) return std::unexpected(result.error());
    console.write_line(json::to_pretty_text(*result));
    return {};
  }
  if (is_service(line.words, {"uninstall", "uninstall-ui", "reconcile-uninstall", "cleanup-package"})) {
    if (auto ok = removal_checks(line); !ok) return ok;
    // Handled before the client environment is built, because code cleanup runs directly and needs
    // neither a platform nor a runtime.
    if (action == "cleanup-package") {
      auto result = cleanup_package(data_dir, *line.options.package);
      if (!result) return std::unexpected(result.error());
      console.write_line(json::to_pretty_text(*result));
      return {};
    }
    auto environment = client_environment(console);
    if (!environment) return std::unexpected(environment.error());
    if (action == "uninstall-ui") {
      // The step borrows line and environment from this frame, which is sound because
      // interactive_uninstall returns before the frame ends. It passes a copy of the environment
      // instead of moving it, so the step can be called again, and it keeps just success or
      // failure of the removal report.
      const UninstallSteps steps = uninstall_steps([&](std::string_view dir) -> Result<void> {
        auto removed =
            run_task(uninstall_task(line, std::string(dir), *environment), "Cannot initialize removal controller");
        if (!removed) return std::unexpected(removed.error());
        return {};
      });
      auto box = platform::system_message_box();
      auto result = interactive_uninstall(data_dir, line.options.launcher_pid, *box, steps);
      if (!result) return std::unexpected(result.error());
      console.write_line(json::to_pretty_text(*result));
      return {};
    }
    auto result =
        run_task(uninstall_task(line, data_dir, std::move(*environment)), "Cannot initialize removal controller");
    if (!result) return std::unexpected(result.error());
    console.write_line(json::to_pretty_text(*result));
    return {};
  }
  if (action == "migrate") return migrate_command(line.options, data_dir, console);
  if (action == "backup") {
    // The folder reported under "backup" is the value require_stopped gives, so a refusal from
    // that check means no backup is reported.
    auto folder = require_stopped(data_dir);
    if (!folder) return std::unexpected(folder.error());
    console.write_line(json::to_pretty_text(json::Value(json::Object{{"backup", json::Value(folder->string())}})));
    return {};
  }
  // Two names for the same work: both run the offline preparation and print the receipt read back
  // afterwards.
  if (action == "prepare" || action == "reconcile") {
    auto receipt = run_task(prepare_task(data_dir), "Cannot initialize Windows installer");
    if (!receipt) return std::unexpected(receipt.error());
    console.write_line(json::pretty_text(json::to_text(*receipt)));
    return {};
  }
  if (action == "recovery-status") {
    auto receipt = check_executor_stopped(data_dir);
    if (!receipt) return std::unexpected(receipt.error());
    console.write_line(json::pretty_text(json::to_text(*receipt)));
    return {};
  }
  // Every action that run sends here has a branch above. This answers a name that is added to the
  // list in run without one.
  return not_available("service " + action);
}

// For a stopped installed service whose user unit the manager holds failed
// or waiting its restart: what comes next and the command that starts it.
std::optional<std::string> failed_unit_text(const std::string& data_dir) {
  // Each lookup that fails or finds nothing gives no text instead of an error, so the caller keeps
  // the failure it already had.
  auto binding = platform::installation::read_installation_binding(data_dir);
  if (!binding || !*binding) return std::nullopt;
  auto spec = platform::installation::bound_task_spec(**binding);
  if (!spec) return std::nullopt;
  auto stop = platform::installation::bound_unit_stop(*spec, *platform::installation::systemctl_user_manager());
  if (!stop) return std::nullopt;
  return lifecycle::stopped_unit_text(*stop);
}

// Turns words and optional standard input into one control request. Reading input, resolving the
// route and checking needed params all precede building the platform, so a malformed command ends
// before a client exists.
Result<void> control_command(const CommandLine& line, const std::string& data_dir, const Console& console) {
  const CliOptions& o = line.options;
  CommandInput input{json::Object{}, std::nullopt};
  // Standard input is read only when one of the two flags asks for it; otherwise the params are an
  // empty object and there is no password. This keeps a plain command from waiting on a terminal.
  if (o.params_stdin || o.unlock_stdin) {
    auto read = read_command_input(console.input, o.unlock_stdin);
    if (!read) return std::unexpected(read.error());
    input = std::move(*read);
  }
  // Only the params are moved out of input here. Its password is still needed for the request
  // below.
  auto resolved = cli_routes::resolve(line.words, std::move(input.params));
  if (!resolved) return std::unexpected(resolved.error());
  if (auto needed = cli_routes::check_needed_params(line.words, *resolved); !needed) {
    return std::unexpected(needed.error());
  }
  auto environment = client_environment(console);
  if (!environment) return std::unexpected(environment.error());
  // Must be worked out before the method is moved into the request.
  const bool streaming = is_streaming_method(resolved->method);
  CliRequest request{data_dir,      std::move(resolved->method), std::move(resolved->params),
                     input.password, o.request_key,               o.count,
                     o.expected_revision};
  // Taken now because the request is moved into the task before the outcome is known.
  const bool status = request.method == "service.status";
  auto result = run_task(execute_task(std::move(request), std::move(*environment)), "Cannot initialize client");
  // An unavailable service is the one failure reworded, and only for a status request: a failed or
  // waiting unit explains it better. Without such a unit the original error is returned.
  if (!result && status && result.error().is(ErrorKind::unavailable)) {
    if (auto failed = failed_unit_text(data_dir)) return fail(*failed);
  }
  if (!result) return std::unexpected(result.error());
  // A streaming method's final text is printed as it came; the text of the others is reformatted
  // as JSON.
  console.write_line(streaming ? *result : json::pretty_text(*result));
  return {};
}

// The MCP server on this process's standard input and output.
Result<void> mcp_server(const std::string& data_dir, const Console& console) {
  auto environment = client_environment(console);
  if (!environment) return std::unexpected(environment.error());
  // The callbacks below hold this reference, so environment must stay in place until serve
  // returns. One platform therefore answers all calls of the session.
  const ClientEnvironment& client = *environment;
  const mcp::Environment services{
      [&client](std::string dir, std::string method, json::Value params, std::optional<std::string> key) {
        return control_call(std::move(dir), std::move(method), std::move(params), std::move(key), client);
      },
      [] { return platform::random_uuid_v4(); },
      [&client] { return client.clock().now_ms(); },
  };
  return mcp::serve(data_dir, services, console.input, console.output);
}

}  // namespace

// The order of the checks matters: each stage narrows what the next may assume, and
// service_command and its helpers rely on the combinations refused here.
Result<void> run(std::span<const std::string> args, const Console& console) {
  auto parsed = parse_command_line(args);
  if (!parsed) return std::unexpected(parsed.error());
  const CommandLine& line = *parsed;
  if (line.help) {
    console.write_line(print_usage());
    return {};
  }
  if (auto ok = check_options(line); !ok) return ok;
  const CliOptions& o = line.options;
  // Has to come before the next check, whose list lacks package-check and would refuse its
  // --package option.
  if (is_service(line.words, {"package-check"})) return package_check(o, console);
  if ((o.package || o.allow_development_package || o.target_app || o.no_start || o.no_supervisor) &&
      !is_service(line.words, {"install", "rollback", "uninstall", "uninstall-ui", "cleanup-package",
                               "reconcile-install", "installation-status", "reconcile-uninstall"})) {
    return fail("Package/install options apply only to Service installation commands");
  }
  auto data_dir = choose_data_dir(line);
  if (!data_dir) return std::unexpected(data_dir.error());
  // Lets the legacy options reach just migrate and install. `service rollback --legacy-data-dir
  // /old` passes the package check above but is refused here, before install_checks sees it.
  if ((o.legacy_data_dir || o.legacy_executable || o.legacy_credentials_dir) &&
      !is_service(line.words, {"migrate", "install"})) {
    return fail("--legacy-data-dir applies only to service migrate");
  }

  if (line.words.size() == 1 && line.words[0] == "mcp") return mcp_server(*data_dir, console);
  // These actions run in this process. Another service word, such as one naming a control method,
  // falls through to control_command and is resolved by the route table.
  if (line.words.size() == 2 && line.words[0] == "service" &&
      is_service(line.words, {"install", "rollback", "reconcile-install", "uninstall", "uninstall-ui",
                              "reconcile-uninstall", "cleanup-package", "installation-status", "migrate", "stop",
                              "start", "restart", "backup", "prepare", "reconcile", "recovery-status"})) {
    return service_command(line, *data_dir, console);
  }
  // Passes on the platform builder itself, not a built platform, so the hook decides whether one
  // is needed.
  if (line.words.size() == 2 && line.words[0] == "hook") {
    return agent_hooks::run(*data_dir, line.words[1], console.input, console.platform);
  }
  return control_command(line, *data_dir, console);
}

int cli_main(int argc, char** argv) {
  // Skips the program name only if there is one: with argc 3 two arguments remain, and with argc 0
  // the range is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Writes by length, so a zero byte inside the text does not cut it short, and flushes after each
  // line. A failed write is not returned; it stays in the stream's error flag, which is tested
  // before exit.
  const auto write_line = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  // Answered before any parsing, and only when it is the sole argument.
  if (args.size() == 1 && args[0] == "--runtime-role") {
    write_line(json::to_text(domain::installation_contract("cli")));
    return std::ferror(stdout) ? 1 : 0;
  }
  const Console console{stdin, write_line, [] { return control::ControlPlatform::system(); }, stdout};
  // Read from the raw arguments, because the hook ending must hold even when parsing fails. It
  // covers `hook X` and `--data-dir D hook X`; another arrangement ends like an ordinary command.
  const bool hook_shape = (args.size() == 2 && args[0] == "hook") ||
                          (args.size() == 4 && args[0] == "--data-dir" && args[2] == "hook");
  auto outcome = run(args, console);
  // A hook gets an empty JSON object and status 0 whatever happened, so a failed notification does
  // not fail its caller. The error's own text is replaced by a fixed line.
  if (hook_shape) {
    if (!outcome) std::fputs("VURN: notification was not delivered\n", stderr);
    write_line("{}");
    return 0;
  }
  if (!outcome) {
    const std::string line = "VURN: " + outcome.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  // The command succeeded, but lost output must not look like success, so a set error flag turns
  // the status into 1.
  if (std::ferror(stdout)) {
    std::fputs("VURN: Cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace vurn::cli
