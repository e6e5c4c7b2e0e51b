#pragma once
// The caption window at the bottom of the screen: the text being spoken or
// shown instead, revealed as it is read, with its action buttons. Every
// call runs on the popup thread.

#include <gtk/gtk.h>

namespace vurn::platform::native::popup {

struct CaptionWidgets {
  GtkWidget* window;
  GtkWidget* body;
  GtkWidget* picker;
};

// A new caption window on the default display.
CaptionWidgets create_caption_window();
// Stops the timers of the caption whose display went away; its window is
// left as it is, and the next create_caption_window makes another.
void retire_caption_window();
// Shows the pending request of shared().
void caption_hud_present();
// Starts the countdown when shared().finish_key is the caption's key.
void caption_finish_posted();
// Closes the caption on screen with "dismissed".
void caption_dismiss();
// Lays out and repaints a visible caption after the texts changed.
void caption_refresh_texts();

}  // namespace vurn::platform::native::popup
