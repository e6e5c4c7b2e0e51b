#include "platform/session/input_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vurn::platform {
namespace {

// One connection for every reading: the X server counts a client that goes
// away as activity, so a connection per reading would keep the idle time
// near zero.
std::mutex g_mutex;
Display* g_display = nullptr;
// Connections given up are kept, never closed: closing one whose server went
// away runs Xlib's error path, which can close its descriptor twice.
std::vector<Display*> g_abandoned;
std::string g_display_name;
bool g_broken = false;

// Called in place of Xlib's exit when the connection breaks; the next
// reading opens a new one.
void on_io_error_exit(Display*, void*) { g_broken = true; }

}  // namespace

std::optional<std::uint64_t> input_idle_ms() {
  std::lock_guard lock(g_mutex);
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::nullopt;
  if (g_display != nullptr && (g_broken || g_display_name != name)) {
    g_abandoned.push_back(g_display);
    g_display = nullptr;
  }
  if (g_display == nullptr) {
    g_broken = false;
    g_display = XOpenDisplay(name);
    if (g_display == nullptr) return std::nullopt;
    g_display_name = name;
    XSetIOErrorExitHandler(g_display, &on_io_error_exit, nullptr);
  }
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(g_display, &event_base, &error_base) || g_broken) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<std::uint64_t> idle;
  if (XScreenSaverQueryInfo(g_display, DefaultRootWindow(g_display), info) != 0 && !g_broken) idle = info->idle;
  XFree(info);
  return idle;
}

}  // namespace vurn::platform
