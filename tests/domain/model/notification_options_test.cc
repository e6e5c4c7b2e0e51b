/*
 * Checks notification options along their path: JSON text is parsed and read into options, the
 * options are validated, and they are written into a source. Reading is strict about keys,
 * validation about ranges and list sizes. Writing does its own trimming and cutting, so it copes
 * with lists that validation would refuse.
 */
#include "domain/model/notification_options.h"

#include <gtest/gtest.h>

namespace vurn::domain::model {
namespace {

using json::from_value;

// Left without its closing brace so that a test can append more keys, or just "}", to the same
// start.
constexpr std::string_view kFourKeys =
    R"({"summary_enabled":true,"sender_only":false,"debounce_enabled":true,"debounce_seconds":5)";

// A parse failure and a reader failure come back through the same result type, so a test need not
// tell the two steps apart.
Result<NotificationOptions> read(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_value<NotificationOptions>(*v);
}

// Counts units, not bytes: 200 times "字" is 600 bytes in UTF-8 but 200 characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(NotificationOptionsTest, FourRequiredKeysReadWithEmptyListsAndNoBypass) {
  auto o = read(std::string(kFourKeys) + "}");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_TRUE(o->summary_enabled);
  EXPECT_EQ(o->debounce_seconds, 5u);
  EXPECT_TRUE(o->include_keywords.empty());
  EXPECT_TRUE(o->muted_senders.empty());
  EXPECT_FALSE(o->vip_bypass_quiet);
}

TEST(NotificationOptionsTest, RejectsUnknownKeysAndMissingRequiredOnes) {
  auto unknown = read(std::string(kFourKeys) + R"(,"bundle_id":"x"})");
  ASSERT_FALSE(unknown);
  // The expected text pins the field list and its order, so adding, renaming or moving an option
  // changes this message.
  EXPECT_EQ(unknown.error().message(),
            "unknown field `bundle_id`, expected one of `summary_enabled`, `sender_only`, "
            "`debounce_enabled`, `debounce_seconds`, `include_keywords`, `exclude_keywords`, "
            "`urgent_keywords`, `vip_senders`, `muted_senders`, `vip_bypass_quiet`");
  auto missing = read(R"({"summary_enabled":true,"sender_only":false,"debounce_enabled":true})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `debounce_seconds`");
}

TEST(NotificationOptionsTest, ValidateChecksTheMergeWaitThenEachList) {
  using Change = void (*)(NotificationOptions&);
  struct Case {
    std::string_view name;
    Change change;
    std::string_view error;  // empty: passes
  };
  // These strings must outlive the table, since each case's error is only a view into them.
  const std::string kDebounce(kDebounceRangeError);
  const std::string kLists(kKeywordListError);
  // Both edges of each limit are tried: waits 0 and 61 fail while 1 and 60 pass, and 51 entries or
  // 201 characters fail while 50 entries of 200 pass. The last case breaks two rules at once to
  // fix which one is reported.
  const Case cases[] = {
      {"wait 0", [](NotificationOptions& o) { o.debounce_seconds = 0; }, kDebounce},
      {"wait 61", [](NotificationOptions& o) { o.debounce_seconds = 61; }, kDebounce},
      {"wait 1", [](NotificationOptions& o) { o.debounce_seconds = 1; }, ""},
      {"wait 60", [](NotificationOptions& o) { o.debounce_seconds = 60; }, ""},
      {"51 entries", [](NotificationOptions& o) { o.include_keywords.assign(51, "k"); }, kLists},
      {"51 muted", [](NotificationOptions& o) { o.muted_senders.assign(51, "k"); }, kLists},
      {"50 entries of 200 Chinese characters",
       [](NotificationOptions& o) { o.vip_senders.assign(50, repeat("字", 200)); }, ""},
      {"entry of 201 characters",
       [](NotificationOptions& o) { o.urgent_keywords = {repeat("a", 201)}; }, kLists},
      {"blanks count before trimming",
       [](NotificationOptions& o) { o.exclude_keywords = {repeat(" ", 201)}; }, kLists},
      {"merge wait reported first",
       [](NotificationOptions& o) {
         o.debounce_seconds = 0;
         o.include_keywords.assign(51, "k");
       },
       kDebounce},
  };
  for (const Case& c : cases) {
    NotificationOptions o;
    // 30 lies within 1 to 60, so a case that alters only a list gets past the wait check and
    // reaches the list checks.
    o.debounce_seconds = 30;
    c.change(o);
    auto r = o.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(NotificationOptionsTest, WriteIntoNormalisesListsAndKeepsOtherConfigKeys) {
  NotificationOptions o;
  o.summary_enabled = true;
  o.sender_only = true;
  o.debounce_seconds = 12;
  // " a " is trimmed to "a". The empty entry and the one made of a tab and an ideographic space
  // vanish, which leaves "a" and "b".
  o.include_keywords = {" a ", "", "\t\u3000", "b"};
  o.vip_bypass_quiet = true;
  Source s;
  s.kind = "notification";
  s.config = *json::parse(R"({"bundle_id":"app","sender_only":"stale"})");
  o.write_into(s);
  // This option goes to the source's own member and does not appear in the config text below.
  EXPECT_TRUE(s.summary_enabled);
  EXPECT_EQ(json::to_text(s.config),
            R"({"bundle_id":"app","debounce_enabled":false,"debounce_seconds":12,)"
            R"("exclude_keywords":[],"include_keywords":["a","b"],"muted_senders":[],)"
            R"("sender_only":true,"urgent_keywords":[],"vip_bypass_quiet":true,"vip_senders":[]})");
}

TEST(NotificationOptionsTest, WriteIntoKeepsTheFirstFiftyNonEmptyEntries) {
  NotificationOptions o;
  // Five blanks and 60 names make 65 entries. Blanks are dropped before the cut to 50, so the last
  // one kept is "s49"; cutting first would end at "s44".
  o.vip_senders.assign(5, " ");
  for (int i = 0; i < 60; ++i) o.vip_senders.push_back("s" + std::to_string(i));
  Source s;
  o.write_into(s);  // a null config becomes an object
  const json::Array& written = s.config.find("vip_senders")->as_array();
  ASSERT_EQ(written.size(), 50u);
  EXPECT_EQ(written.front().as_string(), "s0");
  EXPECT_EQ(written.back().as_string(), "s49");
}

TEST(NotificationOptionsTest, WriteIntoReplacesAConfigThatIsNotAnObject) {
  Source s;
  s.config = json::Value(json::Array{json::Value(1)});
  NotificationOptions{}.write_into(s);
  ASSERT_TRUE(s.config.is_object());
  // The nine keys are the ten options less summary_enabled; the old array leaves nothing behind.
  EXPECT_EQ(s.config.as_object().size(), 9u);
}

}  // namespace
}  // namespace vurn::domain::model
