/*
 * Starts the desktop window, connects it to the service and takes both down again. gui_main
 * answers the role probe or calls run, which builds the runtime, the task set, the web shell and
 * its host in that order before setup creates the client and starts the event pump and heartbeat
 * loop. Page commands enter through the invoke handler and window changes through on_window_event;
 * both work on the one DesktopApp and spawn their tasks on its task set.
 */
#include "desktop/shell.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/commands.h"
#include "desktop/desktop_logger.h"
#include "desktop/discovery.h"
#include "desktop/frontend_assets.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/installed_trust.h"
#include "platform/log/log.h"
#include "platform/process/executable_path.h"

namespace vurn::desktop {

namespace webview = platform::webview;

void ShellHost::emit_changed(const json::Value& payload) { shell_.emit("vurn:changed", json::to_text(payload)); }

std::optional<WindowQuery> ShellHost::main_window() {
  auto flags = shell_.window_flags(kMainWindowLabel);
  if (!flags) return std::nullopt;
  return WindowQuery{flags->visible, flags->focused, flags->minimized};
}

Result<void> ShellHost::open_uri(const std::string& uri) { return shell_.open_uri(uri); }

std::string ShellHost::choose_script_dialog(const std::string& title) { return shell_.choose_file(title); }

void ShellHost::exit(int status) { shell_.quit(status); }

webview::WindowConfig window_config() {
  // Values are matched to the fields of WindowConfig by position, so their order must follow that
  // type. run adds the page scripts.
  return webview::WindowConfig{std::string(kMainWindowLabel), "VURN Desktop", 1100, 760, 1000, 680, "index.html", {}};
}

// One heartbeat outside heartbeat_loop, spawned when a window event changed the flags; its outcome
// is dropped.
boost::asio::awaitable<void> heartbeat_on_change(std::shared_ptr<GuiClient> client) {
  auto ignored_task = gui_client::heartbeat(std::move(client));
  auto ignored = co_await std::move(ignored_task);
  (void)ignored;
}

Result<void> setup(DesktopApp& app) {
  std::optional<std::string> override_dir;
  // A variable set to the empty string still counts as an override here; only an unset one leaves
  // override_dir absent.
  if (const char* value = std::getenv("VURN_SERVICE_DATA_DIR")) override_dir = std::string(value);
  auto path = discover_gui_connection(override_dir);
  if (!path) return std::unexpected(path.error());
  if (!std::filesystem::path(*path).is_absolute()) return fail("Service connection path must be absolute");
  auto control_platform = control::ControlPlatform::system();
  if (!control_platform) return std::unexpected(control_platform.error());
  auto client = std::make_shared<GuiClient>(*path, std::move(*control_platform));
  // Seeds the client's window state before the tasks start. Flags that cannot be read count as
  // visible, unfocused and minimized.
  if (auto flags = app.shell->window_flags(kMainWindowLabel)) {
    window_state::update(*client,
                         WindowFlags{flags->visible.value_or(true), flags->focused.value_or(false),
                                     flags->minimized.value_or(true)},
                         nullptr);
  }
  if (!app.client) app.client = client;
  app.tasks->spawn(gui_client::event_pump(app.client, app.host));
  app.tasks->spawn(gui_client::heartbeat_loop(app.client, app.host));
  return Result<void>();
}

void on_window_event(DesktopApp& app, const webview::WindowEvent& event) {
  if (event.label != kMainWindowLabel || !app.client) return;
  const bool closing =
      event.kind == webview::WindowEvent::Kind::close_requested || event.kind == webview::WindowEvent::Kind::destroyed;
  const auto flags = app.shell->window_flags(kMainWindowLabel);
  WindowFlags next;
  // A closing window counts as hidden and unfocused whatever the shell still reports; only
  // minimized keeps its reported value. For other events an unreadable visible flag means hidden,
  // while setup takes it as visible.
  next.visible = closing ? false : (flags && flags->visible.value_or(false));
  next.focused = closing ? false : (flags && flags->focused.value_or(false));
  next.minimized = flags ? flags->minimized.value_or(true) : true;
  if (window_state::update(*app.client, next, app.host.get())) {
    app.tasks->spawn(heartbeat_on_change(app.client));
  }
}

namespace {

webview::AssetLookup asset_lookup() {
  return [](std::string_view path) -> std::optional<webview::Asset> {
    const FrontendAsset* asset = find_frontend_asset(path);
    if (!asset) return std::nullopt;
    return webview::Asset{asset->mime_type, asset->bytes};
  };
}

webview::Handlers handlers(DesktopApp& app) {
  webview::Handlers out;
  out.invoke = [&app](std::string name, std::string arguments, webview::InvokeReply reply) {
    auto parsed = json::parse(arguments);
    // Arguments that do not parse become an empty object, so handle_command still gets the name
    // and can answer.
    json::Value args = parsed ? std::move(*parsed) : json::Value(json::Object{});
    CommandReply answer = [reply = std::move(reply)](CommandAnswer outcome) {
      if (outcome) reply(webview::InvokeAnswer{true, json::to_text(*outcome)});
      else reply(webview::InvokeAnswer{false, outcome.error().message()});
    };
    const CommandContext context{app.client, app.host};
    const CommandSpawner spawn = [&app](boost::asio::awaitable<void> task) { app.tasks->spawn(std::move(task)); };
    return handle_command(name, std::move(args), std::move(answer), context, spawn);
  };
  out.window_event = [&app](const webview::WindowEvent& event) { on_window_event(app, event); };
  out.not_found_text = [](std::string_view name) { return command_not_found_text(name); };
  return out;
}

bool is_runnable_file(const std::filesystem::path& path) {
  std::error_code error;
  // Follows symbolic links, so a link to a program counts. One execute bit of the three is enough,
  // even if it does not apply to this user; folders and missing paths give false.
  const auto status = std::filesystem::status(path, error);
  using std::filesystem::perms;
  return !error && std::filesystem::is_regular_file(status) &&
         (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// The console program beside this window's program as a terminal reaches
// it: empty where the search path finds that same file first (its name then
// runs it), else its full path; empty too where there is none beside.
std::string console_program_path() {
  auto running = platform::current_executable_path();
  if (!running) return {};
  const std::filesystem::path beside = std::filesystem::path(*running).parent_path() / "vurn";
  if (!is_runnable_file(beside)) return {};
  const char* search = std::getenv("PATH");
  std::string_view rest = search != nullptr ? search : "";
  // An unset PATH skips the walk. An empty entry means the current folder, so "/usr/bin::/opt/v"
  // tries /usr/bin/vurn, ./vurn and /opt/v/vurn.
  while (search != nullptr) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const std::filesystem::path found = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / "vurn";
    if (is_runnable_file(found)) {
      std::error_code error;
      // The first runnable match decides. With this program in /opt/v, a different /usr/bin/vurn
      // earlier in PATH ends the walk and the full /opt/v/vurn is returned; without it, /opt/v
      // matches and the result is empty. A link to the same file also counts as a match.
      if (std::filesystem::equivalent(found, beside, error) && !error) return {};
      break;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return beside.string();
}

// Tells the pages the data directory this window was started for and the
// console program that reaches it, so that the stopped-service banner gives
// the command that starts this service, runnable as shown.
std::string service_data_dir_script() {
  // An unset or empty variable gives null. The values are written as JSON text, which serves as a
  // JavaScript literal, so quotes and backslashes in a path arrive escaped.
  const char* dir = std::getenv("VURN_SERVICE_DATA_DIR");
  const json::Value value = dir != nullptr && *dir != '\0' ? json::Value(std::string(dir)) : json::Value();
  const std::string program = console_program_path();
  const json::Value console = program.empty() ? json::Value() : json::Value(program);
  return "window.VurnServiceDataDir = " + json::to_text(value) + ";\nwindow.VurnConsoleProgram = " +
         json::to_text(console) + ";";
}

void report_start_failure() {
  // The %s format needs a terminated string, which a string_view does not promise, hence the copy.
  std::fprintf(stderr, "%s\n", std::string(kStartFailedText).c_str());
  std::fflush(stderr);
}

}  // namespace

int run(const RunOptions& options) {
  init_desktop_logger();
  DesktopApp app;
  auto runtime = runtime::Runtime::start(4);
  if (!runtime) {
    report_start_failure();
    return 0;
  }
  app.runtime = std::move(*runtime);
  app.tasks = std::make_unique<runtime::TaskSet>(app.runtime->executor());
  webview::WindowConfig config = window_config();
  config.page_scripts = options.page_scripts;
  // Put first so that the two window globals exist before the caller's scripts run.
  config.page_scripts.insert(config.page_scripts.begin(), service_data_dir_script());
  auto shell = webview::WebShell::create(std::move(config), asset_lookup(), std::string(kContentSecurityPolicy),
                                         handlers(app));
  if (!shell) {
    platform::log(platform::LogLevel::error, "vurn_desktop_lib::app", "GUI_START_FAILED; stage=window");
    report_start_failure();
    return 0;
  }
  app.shell = std::move(*shell);
  app.host = std::make_shared<ShellHost>(*app.shell);
  app.shell->show();
  if (auto ready = setup(app); !ready) {
    platform::log(platform::LogLevel::error, "vurn_desktop_lib::app", "GUI_START_FAILED; stage=setup");
    app.shell.reset();
    report_start_failure();
    return 0;
  }
  if (options.on_started) options.on_started(app);
  const int status = app.shell->run();
  // Tasks have until two seconds from now to end, then the runtime gets two seconds of its own.
  // Both come before the shell is reset, because the host the tasks use keeps a reference to it.
  app.tasks->close();
  app.runtime->block_on(app.tasks->drain(std::chrono::steady_clock::now() + std::chrono::seconds(2)));
  app.runtime->shutdown(std::chrono::seconds(2));
  // The window goes while the client state its events reach still exists.
  app.shell.reset();
  return status;
}

int gui_main(int argc, char** argv) {
  // Handled before anything else, so the probe opens no window and starts no runtime. With a
  // further argument argc is 3 and the program runs normally.
  if (argc == 2 && std::string_view(argv[1]) == "--runtime-role") {
    const std::string text = json::to_text(print_runtime_role()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // The installed window started on its own, from the desktop's
  // environment: before the window's threads start.
  if (std::getenv("VURN_SERVICE_DATA_DIR") == nullptr) platform::installation::adopt_installed_trust("client");
  return run();
}

}  // namespace vurn::desktop
