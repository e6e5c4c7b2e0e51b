#include "platform/session/input_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>

namespace vurn::platform {
namespace {

std::mutex g_mutex;

}  // namespace

std::optional<std::uint64_t> input_idle_ms() {
  // A connection per reading: a held one to a server that went away would
  // make Xlib end the process at its next use.
  std::lock_guard lock(g_mutex);
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::nullopt;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return std::nullopt;
  std::optional<std::uint64_t> idle;
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) idle = info->idle;
      XFree(info);
    }
  }
  XCloseDisplay(display);
  return idle;
}

}  // namespace vurn::platform
