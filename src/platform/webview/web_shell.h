#pragma once
// WebShell: the desktop program's window: a GTK window holding a WebKit web
// view that shows an embedded front end from the "vurn" address scheme
// (vurn://app/...), with a content security policy on every answer. The
// page reaches native code only through window.vurn.invoke(name, args),
// which returns a promise; calls from any other frame or address are
// refused, and the view never navigates away from the embedded front end.
//
// GTK belongs to the thread that created the shell and runs run(); post(),
// emit(), window_flags(), quit(), open_uri() and evaluate() may be called
// from any thread. Handlers run on the GTK thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::platform::webview {

inline constexpr std::string_view kScheme = "vurn";
inline constexpr std::string_view kOrigin = "vurn://app";

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string start_page;  // a path of the front end, "index.html"
  // Further scripts run in the top frame before the page's own (the page
  // driver of the tests listens to page events so).
  std::vector<std::string> page_scripts;
};

struct Asset {
  std::string_view mime_type;
  std::span<const unsigned char> bytes;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// The answer to one page call: a JSON text (the promise resolves with its
// value) or an error text (it rejects). Exactly once, from any thread.
struct InvokeAnswer {
  bool ok = false;
  std::string text;
};
using InvokeReply = std::function<void(InvokeAnswer)>;

struct WindowEvent {
  enum class Kind { close_requested, destroyed, state_changed };
  Kind kind = Kind::state_changed;
  std::string label;
};

// The window's flags as last seen on the GTK thread.
struct WindowFlags {
  std::optional<bool> visible;    // mapped
  std::optional<bool> focused;    // the active window
  std::optional<bool> minimized;  // iconified
};

struct Handlers {
  // A page call with its command name and its arguments' JSON text.
  // Answering it is the handler's job; a handler that does not take the
  // name returns false and the shell refuses the call naming the command.
  std::function<bool(std::string name, std::string arguments, InvokeReply reply)> invoke;
  std::function<void(const WindowEvent&)> window_event;
  std::function<std::string(std::string_view name)> not_found_text;
};

class WebShell {
 public:
  // On the thread that will run the GTK loop. Fails when there is no
  // display or the view cannot be made.
  static Result<std::unique_ptr<WebShell>> create(WindowConfig config, AssetLookup assets,
                                                  std::string content_security_policy, Handlers handlers);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  void show();
  // Runs the loop until the window is gone or quit(); gives the status
  // quit() set (0 when the window closed).
  int run();
  void quit(int status);

  void post(std::function<void()> task);
  // Dispatches CustomEvent(name, {detail}) on the page's window.
  void emit(std::string name, std::string detail_json);
  // Nothing when `label` names no window of this shell.
  std::optional<WindowFlags> window_flags(std::string_view label) const;
  // Opens an address with the desktop's default application.
  Result<void> open_uri(const std::string& uri);
  // Runs the body of an async page function in the page's top frame and
  // gives the JSON text of its value, or the text of what it threw.
  void evaluate(std::string body, std::function<void(InvokeAnswer)> done);

  // The native file chooser for one existing local file, from a thread
  // other than the GTK thread; blocks until it closes. One JSON object
  // text: {"path": text}, {"path": null} when cancelled, or {"error": text}.
  std::string choose_file(const std::string& title);

  struct Native;

 private:
  explicit WebShell(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace vurn::platform::webview
