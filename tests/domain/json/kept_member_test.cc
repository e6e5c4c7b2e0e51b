#include "domain/json/kept_member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::domain::json {
namespace {

// The rest reads as parse reads the text without the member, the member's
// text reads as parse reads it, and a text parse refuses is refused with the
// same failure, also inside the kept member.
TEST(KeptMemberTest, ReadsAsParseDoesAndKeepsTheMembersText) {
  struct Case {
    std::string text;
    std::string rest;  // as compact text, or the failure
    std::string kept;  // "-" when there is none
  };
  const std::vector<Case> cases = {
      {R"({"id":2,"result":{"b":[1,"x\"y",{}],"a":null},"z":true})", R"({"id":2,"z":true})",
       R"({"b":[1,"x\"y",{}],"a":null})"},
      {R"( { "result" : [ 1 , 2 ] , "id" : 1 } )", R"({"id":1})", "[ 1 , 2 ]"},
      {R"({"result":1,"result":"two"})", "{}", R"("two")"},
      {R"({"id":1})", R"({"id":1})", "-"},
      {R"({"inner":{"result":1}})", R"({"inner":{"result":1}})", "-"},
      {"[1,2]", "[1,2]", "-"},
      {"7", "7", "-"},
  };
  for (const Case& c : cases) {
    auto kept = parse_keeping_member(c.text, "result");
    ASSERT_TRUE(kept) << c.text << ": " << kept.error().message();
    EXPECT_EQ(to_text(kept->rest), c.rest) << c.text;
    EXPECT_EQ(kept->text ? std::string(*kept->text) : "-", c.kept) << c.text;
    if (kept->text) {
      EXPECT_EQ(to_text(*parse(*kept->text)), to_text(*parse(c.text)->find("result"))) << c.text;
    }
  }
  const std::vector<std::string> refused = {
      "{\"result\":\"\xff\"}", R"({"result":[1,})", R"({"result":1)", R"({"result":1} x)", R"({"id":"\u0000})",
      R"({"result":tru})", R"({"result":01})", "", "{\"result\":\"a\tb\"}",
  };
  for (const std::string& text : refused) {
    auto kept = parse_keeping_member(text, "result");
    auto parsed = parse(text);
    ASSERT_FALSE(parsed) << text;
    ASSERT_FALSE(kept) << text;
    EXPECT_EQ(kept.error().message(), parsed.error().message()) << text;
  }
}

}  // namespace
}  // namespace vurn::domain::json
