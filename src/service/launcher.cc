/*
 * Opens the desktop program for an installed or a beta copy and reports a failure on screen. Both
 * entry points build a StartOptions and hand it to open_desktop, which runs the opening coroutine
 * to its end on a temporary runtime. Failures while the options are built and failures of the
 * opening both pass through shown, so the caller gets the outcome only after the box has returned.
 */
#include "service/launcher.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/installation/installed_default.h"
#include "platform/installation/launcher_dataset.h"
#include "platform/process/executable_path.h"
#include "platform/session/named_display.h"
#include "runtime/runtime.h"
#include "service/desktop_open.h"

namespace vurn::service {
namespace {

boost::asio::awaitable<Result<void>> open_task(lifecycle::StartOptions options, control::ControlPlatform platform) {
  lifecycle::StartHooks hooks{std::move(platform), nullptr};
  co_return co_await request_desktop_open(std::move(options), std::move(hooks));
}

Result<void> open_desktop(lifecycle::StartOptions options) {
  auto platform = control::ControlPlatform::system();
  if (!platform) return std::unexpected(platform.error());
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Cannot initialize installed application launcher");
  // The outcome is taken before the shutdown, so a runtime that is slow to stop does not change
  // what the caller gets.
  Result<void> outcome = (*runtime)->block_on(open_task(std::move(options), std::move(*platform)));
  (*runtime)->shutdown(std::chrono::seconds(5));
  return outcome;
}

// What standard error gets should the process end while the box is up:
// Xlib exits when the display goes away while GTK still opens it.
std::atomic<const std::string*> g_last_words{nullptr};

void say_last_words() {
  // The exchange takes the pointer away, so one text is written once at most; null, as after the
  // box returned normally, writes nothing.
  if (const std::string* words = g_last_words.exchange(nullptr)) std::fputs(words->c_str(), stderr);
}

Result<void> shown(Result<void> outcome, platform::MessageBox& box) {
  if (!outcome) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&say_last_words); });
    const std::string words = std::string(kServiceErrorPrefix) + "No message box could be shown: display " +
                              platform::named_display() + " went away\n" + kServiceErrorPrefix +
                              outcome.error().message() + "\n";
    // The handler reads a local string through this pointer, so the pointer must be null again
    // before the string is destroyed.
    g_last_words = &words;
    box.show_error("VURN", kLauncherFailurePrefix + outcome.error().message());
    g_last_words = nullptr;
  }
  return outcome;
}

Result<lifecycle::StartOptions> beta_start() {
  auto executable = platform::current_executable_path();
  if (!executable) return fail("Cannot locate beta installation");
  // For /opt/vurn/service the last slash is at 9, giving the folder /opt/vurn and the resources
  // /opt/vurn/resources. A slash at 0 would leave an empty folder and is refused.
  const std::size_t slash = executable->rfind('/');
  if (slash == std::string::npos || slash == 0) return fail("Beta installation directory unavailable");
  const std::string folder = executable->substr(0, slash);
  auto dataset = platform::installation::launcher_dataset();
  if (!dataset) return std::unexpected(dataset.error());
  lifecycle::StartOptions options;
  options.data_dir = std::move(*dataset);
  options.resources = folder + "/resources";
  options.service_binary = *executable;
  options.gui_app = folder + "/vurn-desktop";
  return options;
}

}  // namespace

Result<void> run_installed_launcher(platform::MessageBox& box) {
  auto data_dir = platform::installation::discover_installed_default("service");
  if (!data_dir) return shown(std::unexpected(data_dir.error()), box);
  lifecycle::StartOptions options;
  options.data_dir = std::move(*data_dir);
  return shown(open_desktop(std::move(options)), box);
}

Result<void> run_beta_launcher(platform::MessageBox& box) {
  auto options = beta_start();
  if (!options) return shown(std::unexpected(options.error()), box);
  return shown(open_desktop(std::move(*options)), box);
}

}  // namespace vurn::service
