#pragma once
// How long a mail says its code stays valid: every period written in a text
// ("10 minutes", "5min", "有效期半小时", "两个小时", "三十分钟"), in seconds.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vurn::domain::mail_policy {

struct ValidityUnit {
  std::string_view text;
  std::uint64_t seconds;
};

// Searched in this order; the result lists the periods unit row by unit row.
inline constexpr std::array<ValidityUnit, 18> VALIDITY_UNITS = {{
    {"分钟", 60},    {"minutes", 60}, {"minute", 60}, {"mins", 60},  {"min", 60},
    {"seconds", 1},  {"second", 1},   {"secs", 1},    {"sec", 1},    {"秒", 1},
    {"小时", 3600},  {"hours", 3600}, {"hour", 3600}, {"hrs", 3600}, {"hr", 3600},
    {"天", 86400},   {"days", 86400}, {"day", 86400},
}};

// Periods whose number is 1 to 3600 (ASCII digits, or a Chinese numeral up to
// 九十九), in unit-table order first, then by position in the text.
std::vector<std::uint64_t> parse_validity_duration(std::string_view text);

}  // namespace vurn::domain::mail_policy
