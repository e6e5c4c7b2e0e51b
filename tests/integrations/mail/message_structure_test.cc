#include <gtest/gtest.h>

#include "integrations/mail/message_fetch.h"
#include "integrations/mail_protocol/fake_stream.h"
#include "integrations/mail_protocol/imap_connection.h"

namespace vurn::integrations::mail {
namespace {

mail_protocol::ImapValue value_of(const std::string& text) {
  test::FakeStream stream({"* 1 FETCH (BODYSTRUCTURE " + text + ")\r\n"});
  mail_protocol::ImapConnection connection(stream);
  auto raw = connection.read_response();
  EXPECT_TRUE(raw);
  auto parsed = mail_protocol::parse_response(*raw);
  EXPECT_TRUE(parsed);
  const auto* item = parsed ? parsed->item("BODYSTRUCTURE") : nullptr;
  return item != nullptr ? *item : mail_protocol::ImapValue{};
}

std::vector<body::TextPartCandidate> candidates_of(const std::string& structure) {
  auto tree = parse_body_structure(value_of(structure));
  EXPECT_TRUE(tree) << structure;
  std::vector<body::TextPartCandidate> out;
  if (tree) collect_text_parts(*tree, {}, out);
  return out;
}

const std::string kPlain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 120 3 NIL NIL NIL NIL))";
const std::string kHtml = R"(("TEXT" "HTML" ("charset" "gbk") NIL NIL "BASE64" 800 10 NIL NIL NIL NIL))";
const std::string kPdf =
    R"(("APPLICATION" "PDF" ("NAME" "r.pdf") NIL NIL "BASE64" 2000 NIL ("ATTACHMENT" ("FILENAME" "r.pdf")) NIL NIL))";

TEST(MessageStructureTest, TextPartsInDocumentOrder) {
  struct Case {
    std::string name;
    std::string structure;
    std::vector<std::pair<std::string, bool>> parts;  // section, is_html
  };
  const std::vector<Case> cases = {
      {"single part", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 120 3 NIL NIL NIL NIL))", {{"1", false}}},
      {"alternative", "(" + kPlain + kHtml + " \"ALTERNATIVE\" (\"BOUNDARY\" \"x\") NIL NIL)",
       {{"1", false}, {"2", true}}},
      {"mixed with alternative and pdf", "((" + kPlain + kHtml + " \"ALTERNATIVE\")" + kPdf + " \"MIXED\")",
       {{"1.1", false}, {"1.2", true}}},
      {"attached message",
       "(" + kPlain +
           R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 300 (NIL "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) )" + kPlain +
           R"( 8 NIL NIL NIL NIL) "MIXED"))",
       {{"1", false}}},
      {"text attachment by disposition",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1 NIL ("attachment" NIL) NIL NIL) "MIXED"))", {}},
      {"text attachment by name parameter",
       R"((("TEXT" "PLAIN" ("name*" "a.txt") NIL NIL "7BIT" 10 1 NIL NIL NIL NIL) "MIXED"))", {}},
      {"inline text", R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1 NIL ("INLINE" NIL) NIL NIL) "MIXED"))",
       {{"1", false}}},
      {"other text subtypes skipped", R"((("TEXT" "CALENDAR" NIL NIL NIL "7BIT" 10 1) "MIXED"))", {}},
      {"multipart attachment not entered",
       "((" + kPlain + " \"ALTERNATIVE\" NIL (\"ATTACHMENT\" NIL)) \"MIXED\")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& candidate : candidates_of(c.structure)) {
      std::string section;
      for (auto n : candidate.section_path) section += (section.empty() ? "" : ".") + std::to_string(n);
      found.emplace_back(section, candidate.is_html);
    }
    EXPECT_EQ(found, c.parts);
  }
}

TEST(MessageStructureTest, CandidatesCarryEncodingCharsetAndSize) {
  auto parts = candidates_of("(" + kPlain + kHtml + R"( ("TEXT" "PLAIN" NIL NIL NIL "X-UUENCODE" 5 1) "MIXED"))" + std::string(""));
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0].transfer_encoding, "7bit");
  EXPECT_EQ(parts[0].charset, "utf-8");
  EXPECT_EQ(parts[0].declared_size, 120U);
  EXPECT_EQ(parts[1].transfer_encoding, "base64");
  EXPECT_EQ(parts[1].charset, "gbk");
  EXPECT_TRUE(parts[1].is_html);
  EXPECT_EQ(parts[2].transfer_encoding, "X-UUENCODE");
  EXPECT_FALSE(parts[2].charset);
}

TEST(MessageStructureTest, WalkLimits) {
  // 120 children: only the first 100 are visited.
  std::string wide = "(";
  for (int i = 0; i < 120; ++i) wide += kPlain;
  wide += " \"MIXED\")";
  EXPECT_EQ(candidates_of(wide).size(), 100U);
  // 17 levels below the message: the text part is too deep.
  std::string deep = kPlain;
  for (int i = 0; i < 17; ++i) deep = "(" + deep + " \"MIXED\")";
  EXPECT_TRUE(candidates_of(deep).empty());
  std::string fits = kPlain;
  for (int i = 0; i < 16; ++i) fits = "(" + fits + " \"MIXED\")";
  EXPECT_EQ(candidates_of(fits).size(), 1U);
}

TEST(MessageStructureTest, AttachmentRules) {
  struct Case {
    BodyPartFields fields;
    bool attachment;
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  const std::vector<Case> cases = {
      {{P{}, std::nullopt, P{}}, false},
      {{P{{"charset", "utf-8"}}, std::nullopt, P{}}, false},
      {{P{{"NAME", "a"}}, std::nullopt, P{}}, true},
      {{P{{"filename*0*", "a"}}, std::nullopt, P{}}, true},
      {{P{{"names", "a"}}, std::nullopt, P{}}, false},
      {{P{}, "attachment", P{}}, true},
      {{P{}, "INLINE", P{}}, false},
      {{P{}, "inline", P{{"FILENAME", "a.txt"}}}, true},
      {{P{}, "inline", P{{"size", "3"}}}, false},
      {{P{}, "form-data", P{}}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(is_attachment_part(cases[i].fields), cases[i].attachment) << i;
  }
}

TEST(MessageStructureTest, HeadersAreDecodedAndMissingOnesEmpty) {
  auto m = extract_mail_headers(
      9, "From: =?UTF-8?B?5byg5LiJ?= <z@example.com>\r\nsubject: =?ISO-8859-1?Q?Caf=E9?=\r\n folded\r\n\r\n");
  EXPECT_EQ(m.uid, 9U);
  EXPECT_EQ(m.from, "张三 <z@example.com>");
  EXPECT_EQ(m.subject, "Café folded");
  EXPECT_EQ(m.date, "");
  EXPECT_EQ(m.body, "");
  auto empty = extract_mail_headers(3, "");
  EXPECT_EQ(empty.subject, "");
}

}  // namespace
}  // namespace vurn::integrations::mail
