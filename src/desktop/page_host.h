#pragma once
// PageHost: what the desktop program's tasks need of the window shell: page
// events, the main window's flags, opening an address with the desktop and
// the end of the program. The web-view shell implements it; tests give their
// own. Every member may be called from any thread.

#include <optional>
#include <string>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::desktop {

// The "main" window's flags as the window reports them; a flag that cannot
// be read is absent.
struct WindowQuery {
  std::optional<bool> visible;
  std::optional<bool> focused;
  std::optional<bool> minimized;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Dispatches "vurn:changed" with the payload as its detail; failures are
  // dropped.
  virtual void emit_changed(const domain::json::Value& payload) = 0;
  // Nothing when there is no "main" window.
  virtual std::optional<WindowQuery> main_window() = 0;
  // Opens an address (a web link, a folder's file: address) with the
  // desktop's default application.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // The native chooser of one existing local file, titled `title`; blocks
  // until it closes, so never call it on the window's own thread. One JSON
  // object text: {"path": text}, {"path": null} when cancelled, or
  // {"error": text}.
  virtual std::string choose_script_dialog(const std::string& title) = 0;
  // Ends the program with this status.
  virtual void exit(int status) = 0;
};

}  // namespace vurn::desktop
