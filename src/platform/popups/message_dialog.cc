// The module's message boxes: GTK message dialogs with the error,
// information or question icon.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csetjmp>
#include <string>

#include "platform/popups/popups_module.h"
#include "platform/session/display_loss.h"
#include "platform/session/named_display.h"

namespace {

constexpr int kRetryResponse = 1;

// One box's run: its own loop, ended by an answer, by the window going and
// by the display going.
struct BoxRun {
  GMainLoop* loop = nullptr;
  int response = GTK_RESPONSE_NONE;
  bool ended = false;
  bool hung_up = false;  // the hang-up watch fired and is gone
};

// The run of the box on screen, and whether the display went away: no box
// is shown on a lost display, which nothing could answer. Main thread of the
// box.
BoxRun* g_open_run = nullptr;
std::atomic<bool> g_display_lost{false};
// Where a loss met inside GTK while a box is up leaves to: GDK, resumed on
// the dead connection, reads replies that never came. Armed only while
// vurn_popups_message_box runs the box; the frames left are GTK's and GDK's
// C code and this file's callbacks, none of which owns anything.
std::jmp_buf g_leave;
bool g_leave_armed = false;

void end_run(BoxRun& run) {
  run.ended = true;
  g_main_loop_quit(run.loop);
}

// In place of Xlib's exit: the open box ends unanswered. Every later call on
// the connection returns at once, so its descriptor, readable for ever, must
// not be polled again.
void on_display_lost(Display*, void*) {
  g_display_lost = true;
  if (g_leave_armed) {
    g_leave_armed = false;
    std::longjmp(g_leave, 1);
  }
  if (g_open_run != nullptr) end_run(*g_open_run);
}

// The server hung up before Xlib read from the connection.
gboolean on_hang_up(gint, GIOCondition, gpointer data) {
  auto* run = static_cast<BoxRun*>(data);
  g_display_lost = true;
  run->hung_up = true;
  end_run(*run);
  return G_SOURCE_REMOVE;
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* run = static_cast<BoxRun*>(data);
  run->response = response;
  end_run(*run);
}

// Closed from the title bar: an answer of its own, as the dialog's default.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  on_response(nullptr, GTK_RESPONSE_DELETE_EVENT, data);
  return TRUE;
}

// Taken off the screen or destroyed from outside: no answer.
void on_gone(GtkWidget*, gpointer data) { end_run(*static_cast<BoxRun*>(data)); }

// A display that is named but does not answer yet (a session's X server
// still starting, a launch right after the server's) is tried this long,
// once per process, before no box is shown.
constexpr gint64 kDisplayWaitUs = 10 * G_USEC_PER_SEC;
constexpr gulong kDisplayRetryUs = 100 * 1000;

// Events reach GTK only while the display lives: after the loss GDK may
// still hand on what it had queued or was drawing, and handling that on the
// dead connection reads replies that never came.
void deliver_event(GdkEvent* event, gpointer) {
  if (!g_display_lost) gtk_main_do_event(event);
}

// GDK installs its handlers of a lost connection and of protocol errors,
// both of which end the process without a word, when its display class is
// first made: made here, before the display opens, and the first replaced at
// once, a loss during GTK's start ends the process through exit(), which
// lets the caller's last words out.
void make_gdk_handlers() {
  // Once per process: GDK keeps a copy of the backends it is given.
  static const bool made = [] {
    // X11 only, on a Wayland session through its Xwayland, as the popups:
    // only an X connection reports its loss here.
    gdk_set_allowed_backends("x11");
    g_type_class_unref(g_type_class_ref(GDK_TYPE_X11_DISPLAY));
    return true;
  }();
  (void)made;
  vurn::platform::keep_process_on_display_loss();
}

// Protocol errors while a box is asked for: GDK's handler ends the process
// with _exit() at any error that no trap of its own covers, and an Xwayland
// whose compositor ends hands those out (its windows gone under the box).
// Here they are ignored: a display that goes away ends the box through its
// loss, one that lives goes on showing it. While GTK opens its display this
// handler takes them; once it is open, a trap of GDK's around the box does
// (GDK puts its own handler back while any trap of its is pushed, and an
// error that arrives then outside every trap would end the process). GDK's
// inner traps still see their own errors. Held on the box's thread for the
// whole call, made with no trap of GDK's pushed.
class BoxErrorHandler {
 public:
  BoxErrorHandler() : previous_(XSetErrorHandler(&ignore_error)) {}
  ~BoxErrorHandler() { XSetErrorHandler(previous_); }
  BoxErrorHandler(const BoxErrorHandler&) = delete;
  BoxErrorHandler& operator=(const BoxErrorHandler&) = delete;

 private:
  static int ignore_error(Display*, XErrorEvent*) { return 0; }

  XErrorHandler previous_;
};

bool open_gtk() {
  make_gdk_handlers();
  const bool opened = gtk_init_check(nullptr, nullptr);
  // GDK installs a handler of its own that exits, display or not.
  vurn::platform::keep_process_on_display_loss();
  return opened;
}

// GTK's X connection, the loss of which ends no process; null without one.
Display* display_ready() {
  if (g_display_lost) return nullptr;
  static bool waited = false;
  bool opened = open_gtk();
  if (!opened && !waited && !vurn::platform::named_display().empty()) {
    waited = true;
    const gint64 until = g_get_monotonic_time() + kDisplayWaitUs;
    while (!opened && g_get_monotonic_time() < until) {
      g_usleep(kDisplayRetryUs);
      opened = open_gtk();
    }
  }
  GdkDisplay* display = opened ? gdk_display_get_default() : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  static bool watched = false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  if (!watched) {
    vurn::platform::report_display_loss(xdisplay, &on_display_lost, nullptr);
    gdk_event_handler_set(&deliver_event, nullptr, nullptr);
    watched = true;
  }
  return g_display_lost ? nullptr : xdisplay;
}

GtkMessageType message_type(std::int32_t kind) {
  using vurn::platform::popups::BoxKind;
  switch (static_cast<BoxKind>(kind)) {
    case BoxKind::error:
      return GTK_MESSAGE_ERROR;
    case BoxKind::question:
      return GTK_MESSAGE_QUESTION;
    case BoxKind::information:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// The box on screen until its answer, its end or the display's.
std::int32_t run_box(Display* xdisplay, std::int32_t kind, std::int32_t retry, const char* caption,
                     const char* text) {
  const GtkMessageType type = message_type(kind);
  const std::string message(text != nullptr ? text : "");
  const std::string title(caption != nullptr ? caption : "");
  const GtkButtonsType buttons =
      retry != 0 ? GTK_BUTTONS_NONE : (type == GTK_MESSAGE_QUESTION ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK);
  BoxRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_open_run = &run;
  // From here every step may meet the loss, which ends the run at once.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
  if (retry != 0) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Retry", kRetryResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRetryResponse);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Held: a window destroyed from outside ends the run with the widget
  // already destroyed.
  g_object_ref(dialog);
  // Connected before the window is shown: showing it may meet the answer's
  // or the display's end.
  const gulong handlers[] = {
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), &run),
      g_signal_connect(dialog, "delete-event", G_CALLBACK(on_delete), &run),
      g_signal_connect(dialog, "unmap", G_CALLBACK(on_gone), &run),
      g_signal_connect(dialog, "destroy", G_CALLBACK(on_gone), &run),
  };
  // Ahead of GDK's own source: a hang-up seen in the same poll ends the run
  // before GDK reads the connection again.
  const guint hang_up = g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(xdisplay),
                                           static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), &on_hang_up, &run, nullptr);
  if (!run.ended) gtk_widget_show(dialog);
  if (!run.ended) g_main_loop_run(run.loop);
  g_open_run = nullptr;
  if (!run.hung_up) g_source_remove(hang_up);
  g_main_loop_unref(run.loop);
  // The handlers name this run, which ends here.
  for (const gulong handler : handlers) {
    if (g_signal_handler_is_connected(dialog, handler)) g_signal_handler_disconnect(dialog, handler);
  }
  if (g_display_lost) {
    // Nothing more goes to the dead connection: the window is left as it is.
    g_object_unref(dialog);
    return -2;
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  while (!g_display_lost && gtk_events_pending()) gtk_main_iteration();
  if (g_display_lost) return -2;
  return run.response == (retry != 0 ? kRetryResponse : GTK_RESPONSE_YES) ? 1 : 0;
}

}  // namespace

extern "C" std::int32_t vurn_popups_message_box(std::int32_t kind, std::int32_t retry, const char* caption,
                                                const char* text) {
  make_gdk_handlers();
  const BoxErrorHandler errors;
  Display* xdisplay = display_ready();
  if (xdisplay == nullptr) return g_display_lost ? -2 : -1;
  if (setjmp(g_leave) != 0) {
    // Left at the loss: the box, its loop, its window and the traps GDK
    // holds are abandoned as they are; nothing of GTK runs in this process
    // again.
    g_open_run = nullptr;
    return -2;
  }
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  g_leave_armed = true;
  const std::int32_t answer = run_box(xdisplay, kind, retry, caption, text);
  g_leave_armed = false;
  gdk_x11_display_error_trap_pop_ignored(display);
  return answer;
}
