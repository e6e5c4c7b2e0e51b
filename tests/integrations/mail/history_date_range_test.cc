// The IMAP search dates of a picked date range.

#include <gtest/gtest.h>

#include "integrations/mail/history/date_range.h"

namespace vurn::integrations::mail::history {
namespace {

// The picked end day is included, but IMAP's BEFORE excludes its day, so the second date is the
// day after the end: an end of 2025-01-12 gives 13-Jan-2025. A range may cover 366 days counting
// both ends. The day after 9999-12-31 would need a five-digit year, and that range is refused.
TEST(HistoryDateRangeTest, RangesAndRefusals) {
  struct Case {
    std::string start;
    std::string end;
    // The SINCE date of an accepted range, or the error text of a refused one.
    std::string since_or_error;
    // Empty marks the row as refused; the loop chooses its checks by this field.
    std::string before;
  };
  const std::vector<Case> cases = {
      {"2025-01-10", "2025-01-12", "10-Jan-2025", "13-Jan-2025"},
      {"2026-01-01", "2026-12-31", "01-Jan-2026", "01-Jan-2027"},
      {"2025-01-01", "2026-01-01", "01-Jan-2025", "02-Jan-2026"},  // 366 days with both ends
      {"2025-01-01", "2026-01-02", kRangeInvalidText, ""},
      {"2026-03-05", "2026-03-04", kRangeInvalidText, ""},
      {"2026-03-05", "2026-03-05", "05-Mar-2026", "06-Mar-2026"},  // one day
      {"2024-02-28", "2024-02-29", "28-Feb-2024", "01-Mar-2024"},
      {"2026/01/01", "2026-01-02", kStartDateInvalidText, ""},
      {"2026-01-01", "2026/01/02", kEndDateInvalidText, ""},
      {"2026-02-30", "2026-03-01", kStartDateInvalidText, ""},
      {"2026-01-01x", "2026-01-02", kStartDateInvalidText, ""},
      {"", "2026-01-02", kStartDateInvalidText, ""},
      {"9999-12-30", "9999-12-31", kDateOutOfRangeText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " to " + c.end);
    auto range = parse_history_date_range(c.start, c.end);
    if (c.before.empty()) {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().message(), c.since_or_error);
    } else {
      ASSERT_TRUE(range) << range.error().message();
      EXPECT_EQ(*range, (ImapDateRange{c.since_or_error, c.before}));
    }
  }
}

}  // namespace
}  // namespace vurn::integrations::mail::history
