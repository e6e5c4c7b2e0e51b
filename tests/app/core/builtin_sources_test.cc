/*
 * Checks the rules that turn environment variables into built-in sources: tokens, port and flags
 * first, then the sources composed from them. The simple rules are called on plain strings, while
 * functions that read variables get an environment opened with just those a case needs. No core or
 * database is involved, and creation times are passed in as small numbers that can be compared
 * exactly.
 */
#include "app/core/builtin_sources.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json/text_writer.h"
#include "support/env_fixture.h"

namespace vurn::app::core {
namespace {

// Both checks refuse control characters and more than 256 bytes; the hook check also asks for at
// least 32 bytes. A valid hook token is therefore acceptable in every row.
TEST(BuiltinSourcesTest, TokenRules) {
  struct Case {
    std::string token;
    bool acceptable;
    bool hook_valid;
  };
  // Lengths count bytes. The rows with a control character are 32 bytes long, so length can't be
  // the reason for their refusal: 31 + 1, or 30 plus a two-byte character.
  const Case cases[] = {
      {std::string(31, 'a'), true, false},
      {std::string(32, 'a'), true, true},
      {std::string(256, 'a'), true, true},
      {std::string(257, 'a'), false, false},
      {std::string(31, 'a') + "\n", false, false},
      {std::string(31, 'a') + "\t", false, false},
      {std::string(31, 'a') + "\x7f", false, false},
      {std::string(30, 'a') + "\xc2\x85", false, false},  // U+0085
      {std::string(30, 'a') + "\xc2\xa0", true, true},    // U+00A0 is no control
      {std::string(11 * 3, 'x'), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_acceptable(c.token), c.acceptable) << c.token.size();
    EXPECT_EQ(codex_hook_token_valid(c.token), c.hook_valid) << c.token.size();
  }
}

TEST(BuiltinSourcesTest, LocalApiTokenNeedsThirtyTwoBytes) {
  storage::EnvFixture env;
  auto none = env.open();
  ASSERT_TRUE(none);
  // A missing variable is a success holding no token, not an error.
  EXPECT_EQ(*local_api_token(none.get()), std::nullopt);
  auto short_token = env.open({{"VURN_LOCAL_API_TOKEN", std::string(31, 'a')}});
  EXPECT_EQ(local_api_token(short_token.get()).error().message(), kLocalApiTokenTooShortText);
  // Eleven three-byte characters: 33 bytes.
  std::string wide;
  // Only 11 characters but 11 * 3 = 33 bytes in UTF-8, so it passes the minimum of 32.
  for (int i = 0; i < 11; ++i) wide += "令";
  auto wide_token = env.open({{"VURN_LOCAL_API_TOKEN", wide}});
  EXPECT_EQ(*local_api_token(wide_token.get()), wide);
}

TEST(BuiltinSourcesTest, ImapPortAndFlags) {
  // Text that isn't a whole number from 0 to 65535 falls back to 993, while "0" is kept as 0.
  // "+993" equals the fallback and can't prove that a sign is read; "+143" in the mail test below
  // does.
  const std::pair<std::optional<std::string>, std::uint16_t> ports[] = {
      {std::nullopt, 993}, {"+993", 993}, {"143", 143}, {"abc", 993},  {"-1", 993},
      {"65536", 993},      {"", 993},     {"0", 0},     {"12x", 993}, {"+", 993},
  };
  for (const auto& [text, port] : ports) EXPECT_EQ(imap_port(text), port) << text.value_or("<absent>");
  EXPECT_TRUE(env_flag("1"));
  EXPECT_TRUE(env_flag("true"));
  // Matching is exact, with no change of case and no trimming.
  for (const char* off : {"TRUE", "yes", "0", "", " true"}) EXPECT_FALSE(env_flag(std::string(off))) << off;
  EXPECT_FALSE(env_flag(std::nullopt));
}

TEST(BuiltinSourcesTest, ReferenceSourceKeepsAStoredSourceAndSetsOnlyTheTokenMembers) {
  const std::string token = std::string(28, 'a') + "wxyz";
  auto fresh = reference_token_source(std::nullopt, "env-client", "外部应用（.env）", kLocalApiTokenVariable, token, 5);
  EXPECT_EQ(fresh.kind, "webhook");
  EXPECT_TRUE(fresh.enabled);
  EXPECT_EQ(fresh.created_at, 5);
  EXPECT_EQ(fresh.token_hint, "wxyz");
  EXPECT_EQ(domain::json::to_text(fresh.config), R"({"token_env":"VURN_LOCAL_API_TOKEN","token_mode":"reference"})");

  domain::model::Source stored = fresh;
  stored.name = "改过的名字";
  stored.enabled = false;
  stored.created_at = 1;
  stored.config.as_object().insert_or_assign("debounce_enabled", domain::json::Value(true));
  // A wrong value on purpose: token_mode must be set back to reference, while the unrelated
  // debounce_enabled has to survive.
  stored.config.as_object().insert_or_assign("token_mode", domain::json::Value(std::string("inline")));
  // The name and the time 9 given here must lose to the stored name and creation time.
  auto kept = reference_token_source(stored, "env-client", "外部应用（.env）", kLocalApiTokenVariable, token, 9);
  EXPECT_EQ(kept.name, "改过的名字");
  EXPECT_FALSE(kept.enabled);
  EXPECT_EQ(kept.created_at, 1);
  EXPECT_EQ(domain::json::to_text(kept.config),
            R"({"debounce_enabled":true,"token_env":"VURN_LOCAL_API_TOKEN","token_mode":"reference"})");
}

TEST(BuiltinSourcesTest, MailEnvSourceFromTheImapVariables) {
  storage::EnvFixture env;
  // A port without a host makes no source.
  auto without = env.open({{"VURN_IMAP_PORT", "993"}});
  EXPECT_FALSE(mail_env_source(without.get(), 1));
  auto with = env.open({{"VURN_IMAP_HOST", "imap.example.com"},
                        {"VURN_IMAP_PORT", "+143"},
                        {"VURN_IMAP_ENABLED", "true"},
                        {"VURN_IMAP_SUMMARY", "TRUE"}});
  auto source = mail_env_source(with.get(), 7);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->id, "mail-env");
  EXPECT_EQ(source->name, "邮箱（.env）");
  EXPECT_EQ(source->kind, "mail");
  EXPECT_TRUE(source->enabled);
  // "TRUE" isn't an accepted flag, so the summary stays off.
  EXPECT_FALSE(source->summary_enabled);
  EXPECT_EQ(source->created_at, 7);
  EXPECT_EQ(domain::json::to_text(source->config),
            R"({"credential_mode":"reference","host":"imap.example.com","id":"mail-env","mailbox":"INBOX",)"
            R"("port":143,"secret_env":"VURN_IMAP_PASSWORD","username":""})");
}

}  // namespace
}  // namespace vurn::app::core
