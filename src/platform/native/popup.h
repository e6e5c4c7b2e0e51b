#pragma once
// The popup entries: the caption window at the bottom of the screen (the
// text being spoken or shown instead, with its action buttons) and the
// verification-code alert at the top right, which puts the code on the
// clipboard. Neither window ever takes the keyboard focus.
//
// Both live in the popup module (platform/modules/popups_loader.h), opened
// by the first show call, on one popup thread started then and kept while
// its display lasts: a show after the display went away, or found none,
// starts it again on the display the environment names then. It is the one
// thread that runs GLib's global default context, where GTK attaches its X
// events. Every entry may be called from any thread: it copies its
// arguments under the popup lock and posts the work to that thread, in
// order. Strings are UTF-8; null or invalid UTF-8 reads as empty. Without a
// display no window exists and the show entries answer 0, as they do
// without the module. The callback, the texts and the SMS switch set before
// are handed to the module when it opens. The windows are platform/popups/.
//
//   vurn_win_popup_set_callback(&on_action);     // (action, key) on the popup thread
//   if (vurn_win_caption_show(key, title, text, 1, nullptr, 0, 1000) == 1) ...
//   vurn_win_caption_finish(key);                // counts down 5 s, then "dismissed"

#include <cstdint>

extern "C" {
using vurn_win_popup_callback = void (*)(const char* action, const char* key);

// 1 when the caption was handed to the popup thread.
std::int32_t vurn_win_caption_show(const char* key, const char* title, const char* text, std::int32_t auto_dismiss,
                                   const char* subtitle, std::int32_t reminder, std::uint64_t auto_dismiss_ms);
// Dismisses the caption on screen ("dismissed"); never starts the popup thread.
void vurn_win_caption_hide();
// Starts the countdown of the caption of this key, unless one runs.
void vurn_win_caption_finish(const char* key);
// Replaces the action callback (null removes it).
void vurn_win_popup_set_callback(vurn_win_popup_callback callback);
// The eleven popup texts in slot order (see PopupTexts).
void vurn_win_popup_set_strings(const char* s0, const char* s1, const char* s2, const char* s3, const char* s4,
                                const char* s5, const char* s6, const char* s7, const char* s8, const char* s9,
                                const char* s10);
// 1 when the alert was queued.
std::int32_t vurn_win_code_alert_show(const char* id, const char* source, const char* description, const char* code,
                                      std::int64_t expires_at_ms);
// Hides the alert, clears its clipboard copy and empties the queue.
void vurn_win_code_alert_hide();
// Whether alerts of "sms:" ids may show; returns the previous value.
bool vurn_win_set_sms_code_copy(std::int32_t enabled);
}

namespace vurn::platform::native {

// Lets Xlib be used from several threads (the idle reader, the popups),
// keeps a lost display from ending the process and GTK from launching a
// session bus of its own where there is none; called first thing in main,
// before any other thread exists.
void prepare_display_threads();

}  // namespace vurn::platform::native
