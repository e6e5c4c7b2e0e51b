/*
 * Checks the JSON form of the security settings in both directions: parse_security_document turns
 * bytes into a Security or a fixed error message, and security_to_json turns a Security into
 * indented text. The reading tests tell apart bytes that are not valid JSON, a missing member and
 * a member of the wrong type. The writing test feeds its output back to the reader, so the two
 * functions must stay in step.
 */
#include "storage/config/security_document.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage {
namespace {

using domain::model::Security;

TEST(SecurityDocumentTest, ReadFailures) {
  struct Case {
    std::string_view bytes;
    std::string_view message;
  };
  // A root that is an array or a string counts as one without members. Null is a valid password
  // hash, so the row with only that member fails for the absent token map.
  const Case cases[] = {
      {"not json", kSecurityInvalidError},
      {"", kSecurityInvalidError},
      {"{\"history_password_hash\":\"\xff\",\"source_token_hashes\":{}}", kSecurityInvalidError},
      {"{}", kSecurityFieldsMissingError},
      {"[]", kSecurityFieldsMissingError},
      {"\"text\"", kSecurityFieldsMissingError},
      {R"({"history_password_hash":null})", kSecurityFieldsMissingError},
      {R"({"source_token_hashes":{}})", kSecurityFieldsMissingError},
      {R"({"history_password_hash":null,"source_token_hashes":[]})", kSecurityFieldTypesError},
      {R"({"history_password_hash":5,"source_token_hashes":{}})", kSecurityFieldTypesError},
      {R"({"history_password_hash":null,"source_token_hashes":{"a":1}})",
       kSecurityFieldTypesError},
  };
  for (const Case& c : cases) {
    auto r = parse_security_document(c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().message(), c.message) << c.bytes;
  }
}

TEST(SecurityDocumentTest, ReadsBothMembersAndIgnoresOthers) {
  auto empty = parse_security_document(R"({"history_password_hash":null,"source_token_hashes":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Security{});
  auto full = parse_security_document(
      R"({"extra":[1],"source_token_hashes":{"b":"hb","a":"ha"},"history_password_hash":"$argon2id$x"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->history_password_hash, "$argon2id$x");
  EXPECT_EQ(full->source_token_hashes, (std::map<std::string, std::string>{{"a", "ha"}, {"b", "hb"}}));
}

TEST(SecurityDocumentTest, WritesTheFileForm) {
  EXPECT_EQ(security_to_json(Security{}),
            "{\n  \"history_password_hash\": null,\n  \"source_token_hashes\": {}\n}");
  Security s;
  s.history_password_hash = "$argon2id$v=19$\"q\"";
  // The map sorts by byte value, so the text lists B, a, z-hook whatever the order here.
  s.source_token_hashes = {{"z-hook", "hz"}, {"B", "hB"}, {"a", "ha"}};
  const auto text = security_to_json(s);
  EXPECT_EQ(text,
            "{\n  \"history_password_hash\": \"$argon2id$v=19$\\\"q\\\"\",\n"
            "  \"source_token_hashes\": {\n    \"B\": \"hB\",\n    \"a\": \"ha\",\n"
            "    \"z-hook\": \"hz\"\n  }\n}");
  EXPECT_EQ(parse_security_document(*text), s);

  // A hash that is not valid UTF-8 has no JSON form, so the writer returns nothing.
  Security bad;
  bad.source_token_hashes = {{"a", "\xff"}};
  EXPECT_FALSE(security_to_json(bad));
}

}  // namespace
}  // namespace vurn::storage
