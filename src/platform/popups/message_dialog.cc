// The module's message boxes: GTK message dialogs with the error,
// information or question icon.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/popups/popups_module.h"
#include "platform/session/display_loss.h"

namespace {

constexpr int kRetryResponse = 1;

// The box on screen, and whether the display went away: no box is shown
// on a lost display, which nothing could answer. Main thread of the box.
GtkWidget* g_open_dialog = nullptr;
std::atomic<bool> g_display_lost{false};

// In place of Xlib's exit: the open box ends as if closed.
void on_display_lost(Display*, void*) {
  g_display_lost = true;
  if (g_open_dialog != nullptr) gtk_dialog_response(GTK_DIALOG(g_open_dialog), GTK_RESPONSE_NONE);
}

// A display that is named but does not answer yet (a session's X server
// still starting, a launch right after the server's) is tried this long,
// once per process, before no box is shown.
constexpr gint64 kDisplayWaitUs = 10 * G_USEC_PER_SEC;
constexpr gulong kDisplayRetryUs = 100 * 1000;

bool open_gtk() {
  const bool opened = gtk_init_check(nullptr, nullptr);
  // GDK installs a handler of its own that exits, display or not.
  vurn::platform::keep_process_on_display_loss();
  return opened;
}

// GTK with its display, the loss of which ends no process; false without.
bool display_ready() {
  if (g_display_lost) return false;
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
  static bool watched = false;
  GdkDisplay* display = opened ? gdk_display_get_default() : nullptr;
  if (!watched && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    vurn::platform::report_display_loss(GDK_DISPLAY_XDISPLAY(display), &on_display_lost, nullptr);
    watched = true;
  }
  return opened && !g_display_lost;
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

}  // namespace

extern "C" std::int32_t vurn_popups_message_box(std::int32_t kind, std::int32_t retry, const char* caption,
                                                const char* text) {
  if (!display_ready()) return -1;
  const GtkMessageType type = message_type(kind);
  const std::string message(text != nullptr ? text : "");
  const std::string title(caption != nullptr ? caption : "");
  const GtkButtonsType buttons =
      retry != 0 ? GTK_BUTTONS_NONE : (type == GTK_MESSAGE_QUESTION ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
  if (retry != 0) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Retry", kRetryResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRetryResponse);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Held: a window destroyed from outside (or with its display) ends the
  // run with the widget already destroyed.
  g_object_ref(dialog);
  g_open_dialog = dialog;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_open_dialog = nullptr;
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response == (retry != 0 ? kRetryResponse : GTK_RESPONSE_YES) ? 1 : 0;
}
