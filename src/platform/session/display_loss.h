#pragma once
// What a lost X connection does: Xlib's default (and GDK's) ends the
// process, from inside whatever call met the loss. Here every connection the
// programs open hands the loss to its owner, which stops using it; the
// process goes on. Thread-safe.

typedef struct _XDisplay Display;

namespace vurn::platform {

// Makes Xlib's process-wide handler of a lost connection return, so that
// each connection's own exit handler decides. Called first thing in main,
// and again once GTK has opened its display: GDK installs its own, which
// exits.
void keep_process_on_display_loss();

// `on_lost(display, data)` runs in place of Xlib's exit when `display`
// breaks, on the thread whose call met the loss; it must only note it. Every
// later call on the connection, on any thread, returns at once without
// effect; the connection stays open (closing one whose server went away can
// close its descriptor a second time). Also calls
// keep_process_on_display_loss().
void report_display_loss(Display* display, void (*on_lost)(Display*, void*), void* data);

// Swaps the descriptor of `display`, whose connection broke, for one that is
// never readable: a broken connection's stays readable (at its end) for
// good, and a loop that still polls it would spin. The connection stays
// open, and every call on it still returns at once.
void quiet_lost_connection(Display* display);

}  // namespace vurn::platform
