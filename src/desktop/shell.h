#pragma once
// The desktop program: its entry with the role probe, and the application
// around the web-view shell: logging, the command handler, the window-event
// handler, the set-up that finds the service and creates the client state,
// and the event loop. GTK and the handlers run on the main thread; the
// commands, the event pump and the heartbeat loop run on the runtime.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "desktop/gui_client.h"
#include "desktop/page_host.h"
#include "domain/error.h"
#include "platform/webview/web_shell.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"

namespace vurn::desktop {

inline constexpr std::string_view kStartFailedText = "VURN GUI failed to start; details redacted";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// PageHost over the web-view shell.
class ShellHost final : public PageHost {
 public:
  explicit ShellHost(platform::webview::WebShell& shell) : shell_(shell) {}
  void emit_changed(const domain::json::Value& payload) override;
  std::optional<WindowQuery> main_window() override;
  Result<void> open_uri(const std::string& uri) override;
  std::string choose_script_dialog(const std::string& title) override;
  void exit(int status) override;

 private:
  platform::webview::WebShell& shell_;
};

// The running application. Built and used on the main thread; `client` is
// set by the set-up.
struct DesktopApp {
  std::unique_ptr<runtime::Runtime> runtime;
  // Every task of the program (commands, pump, heartbeats), ended together.
  std::unique_ptr<runtime::TaskSet> tasks;
  std::unique_ptr<platform::webview::WebShell> shell;
  std::shared_ptr<ShellHost> host;
  std::shared_ptr<GuiClient> client;
};

struct RunOptions {
  // On the main thread after the set-up, before the event loop (the page
  // driver of the tests).
  std::function<void(DesktopApp&)> on_started;
  // Scripts run in the page before its own.
  std::vector<std::string> page_scripts;
};

// The window configuration of the generated application context.
platform::webview::WindowConfig window_config();

// Builds and runs the application; returns when the event loop ended
// (status 0, or the status of an exit asked for) or the start failed
// (kStartFailedText on standard error, status 0).
int run(const RunOptions& options = {});

Result<void> setup(DesktopApp& app);
void on_window_event(DesktopApp& app, const platform::webview::WindowEvent& event);
boost::asio::awaitable<void> heartbeat_on_change(std::shared_ptr<GuiClient> client);

// Only a sole "--runtime-role" prints the role object; anything else runs.
int gui_main(int argc, char** argv);

}  // namespace vurn::desktop
