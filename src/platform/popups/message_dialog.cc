// The module's message boxes: GTK message dialogs with the error,
// information or question icon.

#include <gtk/gtk.h>

#include <string>

#include "platform/popups/popups_module.h"

namespace {

constexpr int kRetryResponse = 1;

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
  if (!gtk_init_check(nullptr, nullptr)) return -1;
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
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response == (retry != 0 ? kRetryResponse : GTK_RESPONSE_YES) ? 1 : 0;
}
