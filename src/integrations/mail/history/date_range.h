#pragma once
// The IMAP search dates of a date range the user picked: since is its first
// day, before the day after its last day. Pure; any thread.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::integrations::mail::history {

inline constexpr int kMaxRangeDays = 366;

inline constexpr const char* kStartDateInvalidText = "开始日期无效";
inline constexpr const char* kEndDateInvalidText = "结束日期无效";
inline constexpr const char* kRangeInvalidText = "请选择不超过366天的有效日期范围";
inline constexpr const char* kDateOutOfRangeText = "日期超出范围";

struct ImapDateRange {
  std::string since;   // such as 01-Jan-2026
  std::string before;

  friend bool operator==(const ImapDateRange&, const ImapDateRange&) = default;
};

// `start` and `end` are YYYY-MM-DD calendar dates; both days belong to the
// range, which covers at most 366 days.
Result<ImapDateRange> parse_history_date_range(std::string_view start, std::string_view end);

}  // namespace vurn::integrations::mail::history
