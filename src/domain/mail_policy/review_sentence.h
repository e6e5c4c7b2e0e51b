#pragma once
// The sentence that reads out one mail of a review. Pure; any thread.

#include <string>
#include <string_view>

namespace vurn::domain::mail_policy {

// "In a historical email dated YYYY-MM-DD, " (or "在YYYY-MM-DD的历史邮件中，")
// and the mail's spoken intro of sender and summary, with a closing note
// when only the headers were read. The date comes from an RFC 2822 or RFC
// 3339 date text, in its own offset; without one the date part is left out
// ("此前" in Chinese).
std::string header_only_summary(std::string_view language, std::string_view sender, std::string_view summary,
                                bool body_unavailable, std::string_view mail_date);

}  // namespace vurn::domain::mail_policy
