#pragma once
// The service side of the native popups: their eleven texts in the
// interface language, and the verification-code alert, handed to the main
// thread and shown there. Best effort: failures are logged, never returned
// to the mail pass.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::app::live_mail {

inline constexpr std::string_view kLiveMailTarget = "vurn_desktop_lib::app::live_mail";
inline constexpr const char* kCodeAlertNotShownText = "验证码提醒未展示";
inline constexpr const char* kCodeAlertFormatText = "验证码提醒格式无效";

// The popup texts in slot order: "en" English, any other language Chinese.
std::array<std::string, 11> popup_texts(std::string_view language);

// Hands popup_texts to the native layer; a text holding a NUL goes as "".
void apply_popup_texts(std::string_view language);

// On the main thread: shows the alert, or the error text.
Result<void> show_code_alert(std::string_view id, std::string_view source, std::string_view description,
                             std::string_view code, std::uint64_t expires_at_ms);

// Queues show_code_alert on the main thread; a refused task or a failed
// alert is logged with `prefix` ("LIVE_MAIL") and dropped.
void dispatch_code_alert(std::string prefix, std::string id, std::string source, std::string description,
                         std::string code, std::uint64_t expires_at_ms);

}  // namespace vurn::app::live_mail
