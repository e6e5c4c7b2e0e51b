/*
 * Checks three pure pieces of reminder drafting: writing an instant as local time, the last line
 * of the prompt, and the preview of a plan's next run. The current time is passed in as
 * milliseconds, so the results don't depend on the clock.
 */
#include "integrations/ai/reminder_draft.h"

#include "domain/json/record.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::integrations {
namespace {

namespace json = domain::json;

// 2026-06-15T08:00:00+08:00
constexpr std::int64_t kEight = 1781481600000;

TEST(ReminderDraftTest, LocalNowIsWrittenInTheZone) {
  struct Case {
    const char* zone;
    std::int64_t at;
    const char* text;
  };
  // kEight is midnight UTC, so New York at -04:00 still shows 20:00 of the day before.
  // Milliseconds are written when they aren't zero, and -1 falls back to 59.999 of the previous
  // second instead of rounding to zero.
  const Case cases[] = {
      {"Asia/Shanghai", kEight, "2026-06-15T08:00:00+08:00"},
      {"America/New_York", kEight + 250, "2026-06-14T20:00:00.250-04:00"},
      {"UTC", 0, "1970-01-01T00:00:00+00:00"},
      {"Asia/Kolkata", -1, "1970-01-01T05:29:59.999+05:30"},
  };
  for (const Case& c : cases) {
    auto zone = platform::TimeZone::load(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(local_now_text(c.at, *zone), c.text) << c.zone;
  }
}

TEST(ReminderDraftTest, ThePromptEndsWithTheLanguageLine) {
  EXPECT_TRUE(reminder_draft_prompt("en").ends_with("contract.\nWrite questions and reminder prose in English."));
  EXPECT_TRUE(reminder_draft_prompt("zh").ends_with("contract.\nWrite questions and reminder prose in Chinese."));
}

TEST(ReminderDraftTest, APreviewEntryStopsAtItsUntil) {
  auto plan = json::from_text<domain::model::PlanInput>(
      R"({"key":"k","title":"t","text":"x","schedule":{"kind":"daily","timezone":"Asia/Shanghai",)"
      R"("starts_on":"2026-06-15","times":["20:00"]},"end":{"until":"2026-06-15T19:00:00+08:00"}})");
  ASSERT_TRUE(plan) << plan.error().message();
  auto entry = reminder_plan_preview(*plan, kEight);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_TRUE(entry->as_object().at("next_at").is_null());
  // The end is inclusive: at 08:00 the next run is 20:00, 12 * 3600000 ms later, and an until of
  // exactly 20:00 keeps it, while 19:00 above left next_at null.
  plan->end.until = "2026-06-15T20:00:00+08:00";
  EXPECT_EQ(reminder_plan_preview(*plan, kEight)->as_object().at("next_at").as_unsigned(),
            static_cast<std::uint64_t>(kEight + 12 * 3600000));
  plan->end.until = "tomorrow";
  EXPECT_EQ(reminder_plan_preview(*plan, kEight).error().message(),
            "时间需要包含日期、时刻和时区，例如 2026-11-14T08:00:00+08:00");
}

}  // namespace
}  // namespace vurn::integrations
