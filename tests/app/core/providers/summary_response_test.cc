/*
 * Checks how a model's JSON answer is accepted as a summary or turned down with a fixed text for
 * the broken rule. The parser gets the answer, the set of required ids and a flag asking for exact
 * cover. A table covers the rules and their order, and a second test looks at the fields of an
 * accepted answer.
 */
#include "app/core/providers/summary_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;

// Exact cover is always asked for here, and the prefix keeps an accepted summary distinct from an
// error text.
std::string outcome(const std::string& answer, const std::set<std::string>& required = {"a", "b"}) {
  auto parsed = parse_summary_response(json::parse(answer).value(), required, true);
  return parsed ? "ok: " + parsed->summary : parsed.error().message();
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SummaryResponseTest, EachRuleHasItsText) {
  const std::string shape = kSummaryResponseShapeText;
  const std::string length = kSummaryLengthText;
  const std::string unknown = kSummaryUnknownIdsText;
  const std::string coverage = kSummaryCoverageText;
  // The length limit counts characters, not bytes: 1200 of 好 pass although they take 3600 bytes in
  // UTF-8. Unknown ids are reported before missing ones, so ["a","c"] gives the unknown text even
  // though "b" is absent. A repeated id breaks coverage. The lead-in phrase is cut from a summary,
  // but kept when nothing else would remain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("just a string")", shape},
      {R"(42)", shape},
      {R"({"summary":"x"})", shape},
      {R"({"summary":3,"source_ids":["a","b"]})", shape},
      {R"({"summary":"x","source_ids":["a","b"],"extra":1})", shape},
      {R"({"summary":"   ","source_ids":["a","b"]})", length},
      {R"({"summary":")" + repeat("好", 1201) + R"(","source_ids":["a","b"]})", length},
      {R"({"summary":")" + repeat("好", 1200) + R"(","source_ids":["a","b"]})", "ok: " + repeat("好", 1200)},
      {R"({"summary":"x","source_ids":[]})", unknown},
      {R"({"summary":"x","source_ids":["a","B"]})", unknown},
      {R"({"summary":"x","source_ids":["a","c"]})", unknown},
      {R"({"summary":"x","source_ids":["a","a","b"]})", coverage},
      {R"({"summary":"x","source_ids":["a"]})", coverage},
      {R"({"summary":" 根据提供的信息：会议取消。 ","source_ids":["b","a"]})", "ok: 会议取消。"},
      {R"({"summary":"根据提供的信息：","source_ids":["b","a"]})", "ok: 根据提供的信息："},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(outcome(answer), text) << answer.substr(0, 60);
  EXPECT_EQ(outcome(R"({"summary":"x","source_ids":["a"]})", {}), unknown) << "nothing is required";
}

TEST(SummaryResponseTest, ASummaryKeepsTheAnswersOrderAndPresentations) {
  auto parsed = parse_summary_response(json::parse(R"({"summary":"x","source_ids":["b","a"]})").value(), {"a", "b"},
                                       true);
  ASSERT_TRUE(parsed.has_value());
  // The ids follow the answer, b before a, and not the sorted order of the required set.
  EXPECT_EQ(parsed->summary_event_ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(parsed->output_language, "zh");
  EXPECT_TRUE(parsed->mail_presentations.empty());
  auto partial = parse_summary_response(json::parse(R"({"summary":"x","source_ids":["a"]})").value(), {"a", "b"},
                                        false);
  EXPECT_TRUE(partial.has_value()) << "a partial cover passes when no exact cover is asked";
}

}  // namespace
}  // namespace vurn::app::core
