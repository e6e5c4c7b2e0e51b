#pragma once
// The check of a calendar subscription link (ICS over https, or webcal).

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain::model {

inline constexpr const char* kCalendarLinkTooLongText = "日历订阅链接无效或过长";
inline constexpr const char* kCalendarLinkFormatText = "日历订阅链接格式无效";
inline constexpr const char* kCalendarLinkSchemeText = "日历订阅链接仅支持 https:// 或 webcal://";
inline constexpr const char* kCalendarLinkHostText = "日历订阅链接缺少主机地址";

// The link trimmed, with a "webcal://" or "webcals://" prefix (all lower or
// all upper case) turned into "https://"; the empty text for a blank link.
// Plain http is accepted only for a loopback host. Fails with the user's
// text, which never repeats the link.
Result<std::string> validate_calendar_ics_url(std::string_view text);

}  // namespace vurn::domain::model
