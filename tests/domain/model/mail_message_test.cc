/*
 * Table tests for two text readings: how a mail body is judged, and how a mail date becomes
 * milliseconds since the epoch. Each body case builds a message and checks its readable flag and
 * state text separately, because a body may be "loaded" and still not readable.
 */
#include "domain/model/mail_message.h"

#include "domain/text/rfc2822_time.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::model {
namespace {

std::string escapes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "=E4";
  return out;
}

TEST(MailBodyReadabilityTest, Table) {
  struct Case {
    std::string body;
    bool readable;
    std::string_view state;
  };
  // The fixed marker texts count only as exact matches: one leading space turns the first into an
  // ordinary readable body. Seven escapes alone, 21 of 21 bytes, still pass, so the share of
  // escapes does not decide by itself.
  const Case cases[] = {
      {"[Body excerpt truncated.] \n [Body excerpt truncated.]", false, "loaded"},
      {std::string(kNoReadableBody), false, "no_text"},
      {" " + std::string(kNoReadableBody), true, "loaded"},
      {std::string(kUndecodableBody), false, "unreadable"},
      {escapes(8) + std::string(76, 'a'), true, "loaded"},   // 100 bytes: 24 <= 50
      {escapes(8) + std::string(16, 'a'), false, "loaded"},  // 40 bytes: 24 > 20
      {escapes(7), true, "loaded"},
      {"ab", true, "loaded"},
      {"", false, "loaded"},
  };
  for (const Case& c : cases) {
    const MailMessage mail{1, "s", "f", "d", c.body};
    EXPECT_EQ(mail.has_readable_body(), c.readable) << c.body;
    EXPECT_EQ(body_state_of(mail), c.state) << c.body;
  }
}

TEST(Rfc2822TimeTest, Readings) {
  // 09:30 at +0800 is 01:30 UTC, so the first three readings name one instant, with or without
  // weekday, seconds or trailing comment.
  EXPECT_EQ(text::parse_rfc2822_ms("Sat, 26 Dec 2026 09:30:00 +0800"), 1798248600000);
  EXPECT_EQ(text::parse_rfc2822_ms("26 Dec 2026 01:30 GMT"), 1798248600000);
  EXPECT_EQ(text::parse_rfc2822_ms("Sat, 26 Dec 2026 01:30:00 +0000 (UTC)"), 1798248600000);
  // An impossible day is refused, not rolled over into March.
  EXPECT_FALSE(text::parse_rfc2822_ms("31 Feb 2026 01:30:00 +0000"));
  EXPECT_FALSE(text::parse_rfc2822_ms("2026-12-26T01:30:00Z"));
}

}  // namespace
}  // namespace vurn::domain::model
