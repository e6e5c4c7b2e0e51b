#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace vurn::platform {
namespace {

constexpr int kRetryResponse = 1;

// Runs one dialog to its answer; GTK_RESPONSE_NONE when there is no display.
int run_dialog(GtkMessageType type, bool retry, std::string_view caption, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return GTK_RESPONSE_NONE;
  const std::string message(text);
  const std::string title(caption);
  const GtkButtonsType buttons =
      retry ? GTK_BUTTONS_NONE : (type == GTK_MESSAGE_QUESTION ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
  if (retry) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Retry", kRetryResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRetryResponse);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

class GtkMessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    run_dialog(GTK_MESSAGE_ERROR, false, caption, text);
  }
  void show_information(std::string_view caption, std::string_view text) override {
    run_dialog(GTK_MESSAGE_INFO, false, caption, text);
  }
  bool ask_retry(std::string_view caption, std::string_view text) override {
    return run_dialog(GTK_MESSAGE_INFO, true, caption, text) == kRetryResponse;
  }
  bool ask_yes_no(std::string_view caption, std::string_view text) override {
    return run_dialog(GTK_MESSAGE_QUESTION, false, caption, text) == GTK_RESPONSE_YES;
  }
};

}  // namespace

std::unique_ptr<MessageBox> system_message_box() { return std::make_unique<GtkMessageBox>(); }

}  // namespace vurn::platform
