#include "platform/session/display_loss.h"

#include <X11/Xlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vurn::platform {
namespace {

int ignore_lost_connection(Display*) { return 0; }

}  // namespace

void keep_process_on_display_loss() { XSetIOErrorHandler(&ignore_lost_connection); }

void report_display_loss(Display* display, void (*on_lost)(Display*, void*), void* data) {
  keep_process_on_display_loss();
  XSetIOErrorExitHandler(display, on_lost, data);
}

void quiet_lost_connection(Display* display) {
  const int quiet = ::eventfd(0, EFD_CLOEXEC);  // readable only once written to
  if (quiet < 0) return;
  ::dup2(quiet, ConnectionNumber(display));
  ::close(quiet);
}

}  // namespace vurn::platform
