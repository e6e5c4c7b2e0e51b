#pragma once
// The entries of the popup module (libvurn-popups.so), the one part of the
// programs that links GTK: the caption window, the verification-code alert
// and the message boxes. The programs open it beside themselves on the first
// popup or message box (platform/modules/popups_loader.h), so a program that shows
// none never maps GTK. The popup entries have the arguments and results of
// the vurn_win_ popup entries of platform/native/popup.h.

#include <cstdint>

#include "platform/native/popup.h"

#define VURN_POPUPS_EXPORT __attribute__((visibility("default")))

extern "C" {

// Called once, before the first caption or code alert: whether the session is
// unavailable (vurn_win_session_unavailable of the program that shows them).
// A message box asks nothing of the session.
VURN_POPUPS_EXPORT void vurn_popups_attach(bool (*session_unavailable)());

VURN_POPUPS_EXPORT std::int32_t vurn_popups_caption_show(const char* key, const char* title, const char* text,
                                                         std::int32_t auto_dismiss, const char* subtitle,
                                                         std::int32_t reminder, std::uint64_t auto_dismiss_ms);
VURN_POPUPS_EXPORT void vurn_popups_caption_hide();
VURN_POPUPS_EXPORT void vurn_popups_caption_finish(const char* key);
VURN_POPUPS_EXPORT void vurn_popups_set_callback(vurn_win_popup_callback callback);
VURN_POPUPS_EXPORT void vurn_popups_set_strings(const char* const* texts);  // eleven, in slot order
VURN_POPUPS_EXPORT std::int32_t vurn_popups_code_alert_show(const char* id, const char* source,
                                                            const char* description, const char* code,
                                                            std::int64_t expires_at_ms);
VURN_POPUPS_EXPORT void vurn_popups_code_alert_hide();
VURN_POPUPS_EXPORT bool vurn_popups_set_sms_code_copy(std::int32_t enabled);

// One modal message box on the calling thread, closed by the user: 1 for
// Retry (with `retry`) or Yes (a question), 0 for any other answer, -1 when
// no box could be shown (no display), -2 when the display went away before
// the box was answered (then no later box is shown either).
VURN_POPUPS_EXPORT std::int32_t vurn_popups_message_box(std::int32_t kind, std::int32_t retry, const char* caption,
                                                        const char* text);
}

namespace vurn::platform::popups {

inline constexpr const char* kModuleName = "libvurn-popups.so";

enum class BoxKind : std::int32_t { error = 0, information = 1, question = 2 };

}  // namespace vurn::platform::popups
