/*
 * Pins down the text around a spoken summary: the prompt put together from the kinds of events,
 * the shared language instructions, and the two steps applied to the model's answer. The prompt
 * tests search for marker phrases and compare their positions, because the order of the clauses is
 * part of what is promised. The answer tests cover removing a stock opener and refusing a summary
 * that is blank or too long.
 */
#include "integrations/ai/spoken_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/content/utf8_text.h"
#include "integrations/content/content_language.h"

namespace vurn::integrations {
namespace {

using Kinds = std::vector<std::string>;

std::string prompt(const Kinds& kinds, bool every = false) { return spoken_summary_prompt(kinds, every); }

constexpr std::string_view kAnswerStart = " Return only JSON with summary";
constexpr std::string_view kEvery = " Account for every supplied event;";

TEST(SpokenSummaryPromptTest, EachDistinctKindGivesItsRuleOnceInTheFixedOrder) {
  const std::string rules(content::SPEECH_STYLE_RULES);
  const std::string none = prompt({});
  ASSERT_TRUE(none.starts_with(rules));
  EXPECT_TRUE(none.substr(rules.size()).starts_with(kAnswerStart)) << "no kinds: the rules, then the answer clause";
  EXPECT_EQ(none.find(kEvery), std::string::npos);
  EXPECT_TRUE(prompt({}, true).ends_with(
      " Account for every supplied event; include every event ID exactly once in source_ids, even when duplicate "
      "wording is condensed."));

  const std::string mail_sms = prompt({"mail", "sms"});
  EXPECT_EQ(prompt({"sms", "mail"}), mail_sms);
  const auto mail = mail_sms.find(" For kind=mail,");
  const auto sms = mail_sms.find(" For kind=sms,");
  ASSERT_NE(mail, std::string::npos);
  ASSERT_NE(sms, std::string::npos);
  EXPECT_LT(mail, sms);
  // The searched phrase begins with the separating space, so its position equals the length of the
  // rules when nothing stands between them.
  EXPECT_EQ(mail, rules.size()) << "the first rule follows the speaking rules after one space";

  const std::string twice = prompt({"mail", "mail"});
  EXPECT_EQ(twice, prompt({"mail"}));
  // The position taken from mail_sms is valid for this string too, since both begin with the rules
  // followed by the mail rule. Searching from one past it finds a second copy if there is one.
  EXPECT_EQ(twice.find(" For kind=mail,", mail + 1), std::string::npos);

  const std::string unknown = " For unknown kinds, use the supplied message literally without guessing its source type.";
  // Kinds are matched exactly, so "Mail" with a capital counts as unknown, as does an empty kind.
  for (const Kinds& kinds : {Kinds{"Mail"}, Kinds{""}, Kinds{"", "Mail"}}) {
    const std::string text = prompt(kinds);
    EXPECT_EQ(text, rules + unknown + text.substr(rules.size() + unknown.size())) << kinds[0];
    EXPECT_EQ(text.find("kind=mail"), std::string::npos);
  }
  // The kinds are given out of order. Searching for each phrase from where the previous one was
  // found fails as soon as two clauses change places.
  const std::string all = prompt({"webhook", "notification", "x", "sms", "mail"}, true);
  const std::vector<std::string_view> order = {"kind=mail", "kind=sms", "kind=notification", "kind=webhook",
                                               "unknown kinds", kAnswerStart, kEvery};
  std::size_t at = 0;
  for (auto piece : order) {
    const auto next = all.find(piece, at);
    ASSERT_NE(next, std::string::npos) << piece;
    at = next;
  }
}

TEST(SpokenSummaryPromptTest, TheSharedLanguageTextsAreComplete) {
  // The count is in characters, not bytes: 中文 in the Chinese text adds two, though it takes six
  // bytes in UTF-8.
  EXPECT_EQ(domain::content::char_count(content::OUTPUT_LANGUAGE_EN), 736U);
  EXPECT_EQ(domain::content::char_count(content::OUTPUT_LANGUAGE_ZH), 741U);
  EXPECT_TRUE(content::OUTPUT_LANGUAGE_ZH.starts_with("The output language is Chinese (中文). Write summary"));
  EXPECT_TRUE(content::OUTPUT_LANGUAGE_EN.ends_with("authenticate a sender from its signature."));
  EXPECT_EQ(content::output_language_line("en"), content::OUTPUT_LANGUAGE_EN);
  // Just the exact code "en" selects English here; "EN" and an empty code fall back to Chinese.
  EXPECT_EQ(content::output_language_line("EN"), content::OUTPUT_LANGUAGE_ZH);
  EXPECT_EQ(content::output_language_line(""), content::OUTPUT_LANGUAGE_ZH);
}

TEST(SummaryPreambleTest, OneLeadingOpenerAndItsSeparatorsGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An opener goes when a separator follows it and some text remains after that; otherwise it
  // stays, as in the row made of separators alone. Full-width and ASCII punctuation and line
  // breaks all count as separators. Blanks around the text are trimmed even where no opener is
  // removed.
  const std::vector<Case> cases = {
      {"根据提供的信息：会议改到三点。", "会议改到三点。"},                // full-width colon
      {"根据提供的信息会议改到三点。", "根据提供的信息会议改到三点。"},    // no separator
      {"根据提供的信息：，。", "根据提供的信息：，。"},                    // separators only
      {"根据提供的事件记录， \n 会议取消。", "会议取消。"},                // the second opener
      {" 仅根据提供的事件记录：以下是摘要：会议取消。", "以下是摘要：会议取消。"},  // one opener only
      {"以下是摘要\n\n明天下雨。", "明天下雨。"},
      {"以下是摘要", "以下是摘要"},
      {"  明天，根据提供的信息：下雨。 ", "明天，根据提供的信息：下雨。"},  // not at the start
      {"根据提供的信息,:rain", "rain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_summary_preamble(c.in), c.out) << c.in;
}

TEST(SummaryPreambleTest, TheLengthGateCountsCharactersOfTheUntrimmedText) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // No value means that the summary may be used. 1200 characters pass, even at 3600 bytes, and a
  // trailing blank counts: 1199 letters and a space fit, 1200 letters and a space don't. Blank
  // text is refused too, including the ideographic space U+3000.
  EXPECT_EQ(summary_needs_trimming(repeat("好", 1200)), std::nullopt);
  EXPECT_EQ(summary_needs_trimming(repeat("a", 1199) + " "), std::nullopt);
  for (const std::string& bad : {repeat("好", 1201), repeat("a", 1200) + " ", std::string(), std::string(" \n\t "),
                                 std::string("\u3000")}) {
    EXPECT_EQ(summary_needs_trimming(bad), std::optional<std::string>("摘要需要精简或分段，原始消息已保留"))
        << bad.size();
  }
}

}  // namespace
}  // namespace vurn::integrations
