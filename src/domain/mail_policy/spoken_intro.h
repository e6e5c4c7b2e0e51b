#pragma once
// How a mail's sender is named when it is spoken: the display name of an
// address text and the opening that names the sender before what the mail
// says. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vurn::domain::mail_policy {

inline constexpr std::size_t kSpokenSenderMaxChars = 80;

// The display-name part of an address text.
std::string display_name_of(std::string_view address);

// "收到署名 …" or, for "en", "An email signed …", with the sender's display
// name cleaned of control characters and cut to 80 characters, and `text`
// trimmed.
std::string mail_spoken_intro(std::string_view language, std::string_view from, std::string_view text);

}  // namespace vurn::domain::mail_policy
