/*
 * Checks how a mail text is searched for verification codes. code_token_scan yields candidate
 * tokens with their byte offsets, and the context functions then decide from the surrounding words
 * whether a token is presented as a code. has_code_context looks within a limited window and
 * accepts alternatives, while has_adjacent_code_keyword wants the keyword beside the token at
 * whatever distance in white space. CodeKeywordIndex answers the adjacent question for many tokens
 * of one text. The last tests cover the keyword table, the scanner and the trimming helpers
 * underneath.
 */
#include "domain/mail_policy/code_context.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "domain/mail_policy/code_token.h"
#include "domain/mail_policy/code_vocabulary.h"

namespace vurn::domain::mail_policy {
namespace {

struct TokenCase {
  std::string text;
  std::string token;  // the first token of the text with exactly these bytes
  bool code;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TokenCase. It makes a failing parameter show its text and token.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.text << " / " << c.token; }

Token find_token(const std::string& text, const std::string& wanted) {
  for (const Token& t : code_token_scan(text)) {
    if (t.text == wanted) return t;
  }
  // ADD_FAILURE records the failure without leaving the function, so an empty token is returned
  // and the caller's own check still runs.
  ADD_FAILURE() << "no token " << wanted << " in " << text;
  return {};
}

class CodeContextTest : public testing::TestWithParam<TokenCase> {};

TEST_P(CodeContextTest, DecidesWhetherTheTokenIsPresentedAsACode) {
  const TokenCase& c = GetParam();
  Token t = find_token(c.text, c.token);
  // Start and length are in bytes, as the scanner gives them, even though the window is measured
  // in characters.
  EXPECT_EQ(has_code_context(c.text, t.start, t.text.size()), c.code);
}

// One dot too many: the three characters of the keyword and 88 dots make 91, past the window of
// 90.
const std::string kDots88(88, '.');

// Many rows come in pairs that differ in one condition. "Your OTP 1234" passes and "OTP 1234" does
// not, because the keyword includes a space on both sides. 1234 is accepted after "ABCD 或", which
// joins alternatives, but not after "AB12CD 请输入", which does not. An order number label can also
// rule out a token that stands right after 验证码, as in the row with 123456 and 654321.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeContextTest,
    testing::Values(
        TokenCase{"验证码：123456", "123456", true},
        TokenCase{"Your verification code is 123456", "123456", true},
        TokenCase{"Your code: 1234", "1234", false},
        TokenCase{"Your OTP 1234", "1234", true},
        TokenCase{"OTP 1234", "1234", false},
        TokenCase{"订单号 12345678", "12345678", false},
        TokenCase{"验证码 123456，订单号 654321", "123456", false},
        TokenCase{"验证码 123456，订单号 654321", "654321", false},
        TokenCase{"验证码：ABCD 或 1234", "ABCD", true},
        TokenCase{"验证码：ABCD 或 1234", "1234", true},
        TokenCase{"Login code: ABCD, 1234", "1234", true},
        TokenCase{"Order ID ABC-12345 verification code 654321", "654321", true},
        TokenCase{"Order ID ABC-12345 verification code 654321", "12345", false},
        TokenCase{"123456 is your order number", "123456", false},
        TokenCase{"123456 是您的验证码", "123456", true},
        TokenCase{"123456 is your verification code", "123456", true},
        TokenCase{"【123456】就是您的登录代码", "123456", true},
        TokenCase{"123456 is the code you asked for", "123456", false},
        TokenCase{"Your verification code for Acme is 123456", "123456", true},
        TokenCase{"验证码 AB12CD 请输入 1234", "AB12CD", true},
        TokenCase{"验证码 AB12CD 请输入 1234", "1234", false},
        TokenCase{"订单号 88776655 的 1234 是您的验证码", "88776655", false},
        TokenCase{"订单号 88776655 的 1234 是您的验证码", "1234", true},
        // The window is 90 characters, not bytes: 验证码 + 87 dots still fits.
        TokenCase{"验证码" + std::string(87, '.') + "123456", "123456", true},
        TokenCase{"验证码" + kDots88 + "123456", "123456", false},
        TokenCase{"123456" + std::string(87, ' ') + "验证码", "123456", true},
        TokenCase{"123456" + std::string(88, ' ') + "验证码", "123456", false}));

// Link words such as "is" or 为 may stand between keyword and token, but other words may not, so
// "for you" breaks the connection. A second alternative is refused here too: 1234 after "ABCD 或"
// is false, though has_code_context accepts it.
TEST(AdjacentCodeKeywordTest, NeedsTheKeywordRightBesideTheToken) {
  const TokenCase cases[] = {
      {"验证码：123456", "123456", true},
      {"Your verification code is 123456", "123456", true},
      {"验证码为 \"123456\"", "123456", true},
      {"123456 是您的验证码", "123456", true},
      {"Your OTP 1234", "1234", true},
      {"Your code 1234", "1234", false},
      {"验证码：ABCD 或 1234", "1234", false},
      {"Verification code for you: 123456", "123456", false},
      // No window: white space of any length may separate them.
      {"验证码" + std::string(200, ' ') + "123456", "123456", true},
  };
  for (const TokenCase& c : cases) {
    Token t = find_token(c.text, c.token);
    EXPECT_EQ(has_adjacent_code_keyword(c.text, t.start, t.text.size()), c.code) << c.text;
  }
  // The text that passed above fails the windowed check, since 200 spaces put the keyword out of
  // reach.
  const std::string far = "验证码" + std::string(200, ' ') + "123456";
  Token t = find_token(far, "123456");
  EXPECT_FALSE(has_code_context(far, t.start, t.text.size()));
}

// A long mail of many tokens: each one is answered from the keyword
// positions found once, not by a scan of the whole text per token (which
// takes hours for this text).
TEST(AdjacentCodeKeywordTest, OneIndexAnswersEveryTokenOfALongMail) {
  std::string mail = "验证码：";
  for (int i = 0; i < 40000; ++i) mail += "1234 ";
  mail += "5678 是您的验证码 ";
  for (int i = 0; i < 40000; ++i) mail += "ABCD ";
  mail += "Verification Code IS 9876";
  const std::vector<Token> tokens = code_token_scan(mail);
  // The count is 40000 + 1 + 40000 + 2. The final two are "Code" and "9876": "Verification" is
  // longer than ten letters and "IS" shorter than four.
  ASSERT_EQ(tokens.size(), 80003u);
  const CodeKeywordIndex index(mail);
  std::vector<std::size_t> adjacent;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (index.adjacent(tokens[i].start, tokens[i].text.size())) adjacent.push_back(i);
  }
  // Token 0 follows the first keyword. 40000 is 5678, before the second keyword, and 40001 is the
  // first ABCD after it. 80000 is the last ABCD, just before "Verification Code", and 80002 is
  // 9876. Token 80001 is "Code", a part of the keyword itself.
  EXPECT_EQ(adjacent, (std::vector<std::size_t>{0, 40000, 40001, 80000, 80002}));
  EXPECT_FALSE(index.adjacent(mail.size(), 1));
}

TEST(CodeContextTest, OutOfRangeTokensAndEmptyTextsAreNoCode) {
  EXPECT_FALSE(has_code_context("", 0, 0));
  // The text is 14 bytes long, so a token of 10 bytes from offset 10 would run past its end. In
  // the next line offset 11 is inside the text, but the digit 1 stands between it and the keyword.
  EXPECT_FALSE(has_code_context("验证码 1234", 10, 10));
  EXPECT_FALSE(has_adjacent_code_keyword("验证码 1234", 11, 1));
}

TEST(FindCodeKeywordTest, TableOrderWinsAndTheTextsCaseIsKept) {
  // 验证码 wins although "Security Code" comes first in the text, because the order of the table
  // decides. The result is cut from the text, so it keeps the capitals found there.
  EXPECT_EQ(find_code_keyword("Your Security Code is below; 验证码 later"), "验证码");
  EXPECT_EQ(find_code_keyword("Your Security Code"), "Security Code");
  EXPECT_EQ(find_code_keyword("Enter the OTP now"), " OTP ");
  EXPECT_EQ(find_code_keyword("ONE-TIME PASSWORD and login code"), "login code");
  EXPECT_EQ(find_code_keyword("Your code is 1234"), std::nullopt);
  EXPECT_EQ(find_code_keyword(""), std::nullopt);
}

TEST(CodeTokenTest, ScansRunsOfFourToTenAsciiLettersAndDigits) {
  // A run of eleven is dropped whole and not cut to its first ten characters.
  EXPECT_TRUE(code_token_scan("abcdefghijk 12345678901").empty());
  EXPECT_EQ(code_token_scan("ab12"), (std::vector<Token>{{0, "ab12"}}));
  // Offsets count bytes: three Chinese characters of three bytes each put the digits at 9. In the
  // next check é takes two bytes and ends a run, so "abcd" starts at 29.
  EXPECT_EQ(code_token_scan("验证码123456"), (std::vector<Token>{{9, "123456"}}));
  EXPECT_EQ(code_token_scan("a1b2c3d4e5 x 12 1234567890 éabcd"),
            (std::vector<Token>{{0, "a1b2c3d4e5"}, {16, "1234567890"}, {29, "abcd"}}));
  EXPECT_TRUE(code_token_scan("").empty());
}

TEST(CodeTokenTest, CodeLikeTokensHoldADigitOrOnlyCapitals) {
  EXPECT_TRUE(is_code_like("ABCD"));
  EXPECT_TRUE(is_code_like("abc1"));
  EXPECT_FALSE(is_code_like("Abcd"));
  EXPECT_FALSE(is_code_like("abcd"));
}

// Each helper has its own set of marks. Label trimming removes quotes but leaves round brackets,
// and context trimming does the reverse. Joiner trimming of ", or " removes the comma yet keeps
// the space behind it.
TEST(CodeVocabularyTest, TrimsMarksFromBothEndsOnly) {
  EXPECT_EQ(trim_label_marks("：\"abc\"， "), "abc");
  EXPECT_EQ(trim_label_marks(" a: b "), "a: b");
  EXPECT_EQ(trim_label_marks("（abc）"), "（abc）");
  EXPECT_EQ(trim_context_marks("【（- abc –）】\xe3\x80\x80"), "abc");
  EXPECT_EQ(trim_context_marks("\"abc\""), "\"abc\"");
  EXPECT_EQ(trim_joiner_marks(" ，或、 "), "或");
  EXPECT_EQ(trim_joiner_marks(", or "), " or");
  EXPECT_TRUE(is_code_alternative_joiner(""));
  EXPECT_TRUE(is_code_link("就是您的"));
  EXPECT_FALSE(is_code_link("is"));
}

}  // namespace
}  // namespace vurn::domain::mail_policy
