#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace vurn::platform {
namespace {

class GtkMessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    const std::string title(caption);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  }
};

}  // namespace

std::unique_ptr<MessageBox> system_message_box() { return std::make_unique<GtkMessageBox>(); }

}  // namespace vurn::platform
