/*
 * Runs calendar links through validate_calendar_ics_url and compares either the link it returns or
 * the error text.
 */
#include "domain/model/calendar_ics_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::model {
namespace {

TEST(CalendarIcsUrlTest, Links) {
  struct Case {
    const char* link;
    // A blank link is accepted as empty. webcal becomes https in all-lower or all-upper case, but
    // "Webcal" is refused. Plain http passes for loopback hosts only, and the text after the
    // scheme keeps its case.
    std::string expected;  // the link kept, or the error text
  } cases[] = {
      {"  ", ""},
      {" webcal://Example.com/a.ics ", "https://Example.com/a.ics"},
      {"WEBCALS://example.com/a.ics", "https://example.com/a.ics"},
      {"https://user:pw@example.com/a.ics", "https://user:pw@example.com/a.ics"},
      {"http://localhost:8080/a.ics", "http://localhost:8080/a.ics"},
      {"http://[::1]/a.ics", "http://[::1]/a.ics"},
      {"http://127.0.0.1/a.ics", "http://127.0.0.1/a.ics"},
      {"http://127.1/a.ics", "http://127.1/a.ics"},  // read as 127.0.0.1
      {"Webcal://example.com/a.ics", "日历订阅链接仅支持 https:// 或 webcal://"},
      {"http://example.com/a.ics", "日历订阅链接仅支持 https:// 或 webcal://"},
      {"https://exa mple.com/a.ics", "日历订阅链接格式无效"},
      {"example.com/a.ics", "日历订阅链接格式无效"},
      {"https://example.com/a\x01.ics", "日历订阅链接无效或过长"},
  };
  for (const Case& c : cases) {
    auto got = validate_calendar_ics_url(c.link);
    EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.link;
  }
  const std::string at_limit = "https://e.com/" + std::string(2048 - 14, 'a');
  EXPECT_TRUE(validate_calendar_ics_url(at_limit));
  EXPECT_EQ(validate_calendar_ics_url(at_limit + "a").error().message(), "日历订阅链接无效或过长");
}

}  // namespace
}  // namespace vurn::domain::model
