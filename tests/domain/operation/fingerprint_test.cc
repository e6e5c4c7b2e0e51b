#include "domain/operation/fingerprint.h"

#include <gtest/gtest.h>

#include "domain/json/record.h"

namespace vurn::domain::operation {
namespace {

json::Value parsed(std::string_view text) { return *json::parse(text); }

TEST(FingerprintTest, MatchesTheDigestOfTheCanonicalText) {
  const auto value = parsed(R"({"b":1,"a":[{"d":null,"c":true}],"e":"x/y"})");
  EXPECT_EQ(config_fingerprint("automation.rule", value),
            sha256_hex(R"(["automation.rule",{"a":[{"c":true,"d":null}],"b":1,"e":"x/y"}])"));
  // Independently computed: printf '%s' '<text>' | sha256sum
  EXPECT_EQ(config_fingerprint("automation.rule", value),
            "c0c717fa3a664e4b96d1b5d720a50d0ed1a06a8a31e936098ca2127c32adee4a");
}

TEST(FingerprintTest, DependsOnValuesAndOrderOfArraysOnly) {
  EXPECT_EQ(config_fingerprint("x", parsed(R"({"a":{"c":1,"b":2},"z":0})")),
            config_fingerprint("x", parsed(R"({"z":0,"a":{"b":2,"c":1}})")));
  EXPECT_NE(config_fingerprint("x", parsed("[1,2]")), config_fingerprint("x", parsed("[2,1]")));
  EXPECT_NE(config_fingerprint("credential.v1", parsed("1")),
            config_fingerprint("mail.credential.v1", parsed("1")));
  EXPECT_NE(config_fingerprint("x", parsed("1")), config_fingerprint("x", parsed("1.0")));
  EXPECT_EQ(config_fingerprint("settings.effective", json::Value()),
            sha256_hex(R"(["settings.effective",null])"));
  EXPECT_EQ(config_fingerprint("a\"b\\\n", parsed(R"({"é":"\u0001"})")),
            sha256_hex("[\"a\\\"b\\\\\\n\",{\"é\":\"\\u0001\"}]"));
  const std::string f = config_fingerprint("x", parsed("{}"));
  EXPECT_EQ(f.size(), 64u);
  EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vurn::domain::operation
