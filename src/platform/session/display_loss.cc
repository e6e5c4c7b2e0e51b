#include "platform/session/display_loss.h"

#include <X11/Xlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace vurn::platform {
namespace {

int ignore_lost_connection(Display*) { return 0; }

// The owner's handler of one connection.
struct LossReport {
  void (*on_lost)(Display*, void*);
  void* data;
};

// Per connection, as long as the process: a broken one stays open, and a
// map's entries keep their place.
struct LossReports {
  std::mutex lock;
  std::map<Display*, LossReport> of;
};

LossReports& loss_reports() {
  static auto* reports = new LossReports();
  return *reports;
}

// Xlib takes the connection's user lock (XLockDisplay's) for the thread
// that met the loss before it calls this, and never gives it back: its own
// handler was meant to exit. Given back here, so that a later call on
// another thread (a loop that polls the connection) returns at once
// instead of waiting for a thread that may have ended.
void release_and_report(Display* display, void* data) {
  XUnlockDisplay(display);
  const auto* report = static_cast<const LossReport*>(data);
  report->on_lost(display, report->data);
}

}  // namespace

void keep_process_on_display_loss() { XSetIOErrorHandler(&ignore_lost_connection); }

void report_display_loss(Display* display, void (*on_lost)(Display*, void*), void* data) {
  keep_process_on_display_loss();
  LossReport* report = nullptr;
  {
    LossReports& reports = loss_reports();
    std::lock_guard held(reports.lock);
    report = &(reports.of[display] = LossReport{on_lost, data});
  }
  XSetIOErrorExitHandler(display, &release_and_report, report);
}

void quiet_lost_connection(Display* display) {
  const int quiet = ::eventfd(0, EFD_CLOEXEC);  // readable only once written to
  if (quiet < 0) return;
  ::dup2(quiet, ConnectionNumber(display));
  ::close(quiet);
}

}  // namespace vurn::platform
