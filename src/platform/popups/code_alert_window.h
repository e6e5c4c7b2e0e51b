#pragma once
// The verification-code alert at the top right: it shows the next code of
// the queue and puts it on the clipboard, and takes the copy off again when
// the code expires. Every call runs on the popup thread.

#include <gtk/gtk.h>

namespace vurn::platform::native::popup {

// A new alert window on the default display.
GtkWidget* create_code_alert_window();
// Stops the timers of the alert whose display went away; its window is left
// as it is, and the next create_code_alert_window makes another.
void retire_code_alert_window();
// Shows the next code of the queue unless a live one is on screen.
void code_alert_show_next();
// Hides the alert, clears its clipboard copy and empties the queue.
void code_alert_hide();
// Repaints a visible alert after the texts changed.
void code_alert_refresh_texts();

}  // namespace vurn::platform::native::popup
