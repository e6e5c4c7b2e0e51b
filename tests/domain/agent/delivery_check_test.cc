/*
 * Tests the two checks made on an incoming agent message, one for the signal's fields and its age,
 * the other for whether its kind may carry a text. Both are driven by tables of named cases, and
 * each refusal must give one fixed message that does not tell which rule failed.
 */
#include "domain/agent/delivery_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vurn::domain::agent {
namespace {

using model::Signal;

// A fixed present in milliseconds, passed to the check as an argument, so the age limits can be
// tested to the millisecond without a real clock.
constexpr std::int64_t kNow = 1'781'524'800'000;

// Passes every check, so a case that changes one field is refused for that field alone. Each
// digest is 64 hex digits, and turn and terminal are optional.
Signal good_signal() {
  Signal s;
  s.client = Client::codex;
  s.kind = Kind::finished;
  s.project = "shop";
  s.project_id = std::string(64, 'a');
  s.session = std::string(64, 'b');
  s.turn = std::string(64, 'c');
  s.event_id = std::string(64, 'd');
  s.occurred_at = kNow;
  s.terminal = "123e4567-e89b-12d3-a456-426614174000";
  return s;
}

TEST(VerifyAgentSignalTest, GoodAndBadSignals) {
  struct Case {
    const char* name;
    std::function<void(Signal&)> change;
    bool accepted;
  };
  // Both time limits are inclusive: an age of 120000 ms passes and 120001 fails, and 5000 ms ahead
  // passes while 5001 fails. The extreme times also guard the arithmetic, since kNow minus
  // INT64_MIN does not fit in 64 bits and must still end in a refusal.
  const Case cases[] = {
      {"as sent", [](Signal&) {}, true},
      {"upper-case digests", [](Signal& s) { s.session = std::string(64, 'F'); }, true},
      {"no turn, no terminal", [](Signal& s) { s.turn.reset(); s.terminal.reset(); }, true},
      {"terminal of 32 digits", [](Signal& s) { s.terminal = std::string(32, '0'); }, true},
      {"terminal in braces", [](Signal& s) { s.terminal = "{123e4567-e89b-12d3-a456-426614174000}"; }, true},
      {"terminal as URN", [](Signal& s) { s.terminal = "urn:uuid:123e4567-e89b-12d3-a456-426614174000"; }, true},
      {"exactly 120000 ms old", [](Signal& s) { s.occurred_at = kNow - 120000; }, true},
      {"exactly 5000 ms ahead", [](Signal& s) { s.occurred_at = kNow + 5000; }, true},
      {"48-character project", [](Signal& s) { s.project = std::string(48, 'p'); }, true},
      {"session of 63 digits", [](Signal& s) { s.session = std::string(63, 'b'); }, false},
      {"session of 65 digits", [](Signal& s) { s.session = std::string(65, 'b'); }, false},
      {"project_id not hex", [](Signal& s) { s.project_id = std::string(63, 'a') + "g"; }, false},
      {"event_id empty", [](Signal& s) { s.event_id.clear(); }, false},
      {"turn too short", [](Signal& s) { s.turn = "c"; }, false},
      {"49-character project", [](Signal& s) { s.project = std::string(49, 'p'); }, false},
      {"project with slash", [](Signal& s) { s.project = "a/b"; }, false},
      {"project with backslash", [](Signal& s) { s.project = "a\\b"; }, false},
      {"project with U+202E", [](Signal& s) { s.project = "ab\u202E"; }, false},
      {"project of spaces", [](Signal& s) { s.project = "   "; }, false},
      {"terminal not a UUID", [](Signal& s) { s.terminal = "tty1"; }, false},
      {"120001 ms old", [](Signal& s) { s.occurred_at = kNow - 120001; }, false},
      {"5001 ms ahead", [](Signal& s) { s.occurred_at = kNow + 5001; }, false},
      {"far in the past", [](Signal& s) { s.occurred_at = INT64_MIN; }, false},
      {"far in the future", [](Signal& s) { s.occurred_at = INT64_MAX; }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh signal, so changes do not add up.
    Signal s = good_signal();
    c.change(s);
    auto checked = verify_agent_signal(s, kNow);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "Invalid or expired agent signal") << c.name;
    }
  }
}

TEST(VerifyAgentTextTest, OnlyAReportCarriesAText) {
  std::string ten_thousand;
  // Each of these characters takes three bytes in UTF-8, so the text has 30000 bytes and still
  // passes: the limit counts characters. One more "x" makes 10001 and is refused.
  for (int i = 0; i < 10000; ++i) ten_thousand += "字";
  struct Case {
    const char* name;
    Kind kind;
    std::optional<std::string> text;
    bool accepted;
  };
  // For kinds other than report the text must be absent, not just empty, which is why a test
  // signal with "" is refused. A report needs more than white space.
  const Case cases[] = {
      {"report with text", Kind::report, "Build passed", true},
      {"report of 10000 multi-byte characters", Kind::report, ten_thousand, true},
      {"finished without text", Kind::finished, std::nullopt, true},
      {"report without text", Kind::report, std::nullopt, false},
      {"report of spaces", Kind::report, " \t\n ", false},
      {"report of 10001 characters", Kind::report, ten_thousand + "x", false},
      {"finished with text", Kind::finished, "done", false},
      {"test with an empty text", Kind::test, "", false},
  };
  for (const Case& c : cases) {
    // Kind and text are all this check sees, so it can be tested without building a signal.
    auto checked = verify_agent_text(c.kind, c.text);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "Invalid agent message") << c.name;
    }
  }
}

}  // namespace
}  // namespace vurn::domain::agent
