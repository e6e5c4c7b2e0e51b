/*
 * Checks how source ids become environment variable names and how normalize_source_credentials
 * writes those names into source configs. An id passes through variable_name_segment to give the
 * middle of the name, and webhook and mail configs then receive the name, in some cases with a
 * mode beside it. Local and notification sources pass through unchanged.
 */
#include "storage/config/source_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/config/variable_name_segment.h"

namespace vurn::storage {
namespace {

using domain::json::Value;
using domain::model::Source;

// The config must be valid JSON, since the parse result is dereferenced untested.
Source source(std::string id, std::string kind, std::string_view config) {
  Source s;
  s.id = std::move(id);
  s.kind = std::move(kind);
  s.config = *domain::json::parse(config);
  return s;
}

TEST(SourceCredentialsTest, VariableNames) {
  // Letters are upper-cased, digits stay and other characters become one underscore each, not one
  // per byte: the two bytes \xc3\xa9 give a single one. In the next line a three-byte character, a
  // four-byte character and a stray byte give three.
  EXPECT_EQ(variable_name_segment("my-hook.a b\xc3\xa9z9Z"), "MY_HOOK_A_B_Z9Z");
  EXPECT_EQ(variable_name_segment("\xe4\xb8\xad\xf0\x9f\x98\x80\xff"), "___");
  EXPECT_EQ(variable_name_segment(""), "");
  EXPECT_EQ(source_token_variable("my-hook"), "VURN_SOURCE_MY_HOOK_TOKEN");
  EXPECT_EQ(source_token_variable("codex-hook"), "VURN_SOURCE_CODEX_HOOK_TOKEN");
}

TEST(SourceCredentialsTest, NormalizesWebhookAndMailReferences) {
  struct Case {
    Source in;
    std::string_view config;  // expected, as JSON
  };
  // A webhook keeps a token_env it already has, even a number, and a null config is filled like an
  // empty object. For mail the name comes from a nonempty credential_id, otherwise from the id. A
  // different secret_env survives as a reference, unless the mode is managed, which puts the
  // derived name back.
  const std::vector<Case> cases = {
      {source("codex-hook", "webhook", "{}"),
       R"({"token_env":"VURN_CODEX_HOOK_TOKEN","token_mode":"reference"})"},
      {source("build-bot", "webhook", "null"), R"({"token_env":"VURN_SOURCE_BUILD_BOT_TOKEN"})"},
      {source("build-bot", "webhook", R"({"token_mode":"generated"})"),
       R"({"token_env":"VURN_SOURCE_BUILD_BOT_TOKEN","token_mode":"generated"})"},
      {source("codex-hook", "webhook", R"({"token_env":5})"), R"({"token_env":5})"},
      {source("x", "webhook", "[1]"), "[1]"},
      {source("work", "mail", R"({"host":"h"})"),
       R"({"host":"h","secret_env":"VURN_MAIL_WORK_PASSWORD","credential_mode":"managed"})"},
      {source("work", "mail", R"({"secret_env":7,"credential_mode":"reference"})"),
       R"({"secret_env":"VURN_MAIL_WORK_PASSWORD","credential_mode":"managed"})"},
      {source("work", "mail", R"({"secret_env":"VURN_MAIL_WORK_PASSWORD"})"),
       R"({"secret_env":"VURN_MAIL_WORK_PASSWORD","credential_mode":"managed"})"},
      {source("work", "mail", R"({"secret_env":"VURN_OTHER","credential_mode":"managed"})"),
       R"({"secret_env":"VURN_MAIL_WORK_PASSWORD","credential_mode":"managed"})"},
      {source("work", "mail", R"({"secret_env":"VURN_OTHER"})"),
       R"({"secret_env":"VURN_OTHER","credential_mode":"reference"})"},
      {source("work", "mail", R"({"secret_env":"VURN_OTHER","credential_mode":"x"})"),
       R"({"secret_env":"VURN_OTHER","credential_mode":"reference"})"},
      {source("work", "mail", R"({"credential_id":"home box"})"),
       R"({"credential_id":"home box","secret_env":"VURN_MAIL_HOME_BOX_PASSWORD",)"
       R"("credential_mode":"managed"})"},
      {source("work", "mail", R"({"credential_id":""})"),
       R"({"credential_id":"","secret_env":"VURN_MAIL_WORK_PASSWORD","credential_mode":"managed"})"},
      {source("x", "local", "{}"), "{}"},
      {source("x", "notification", "null"), "null"},
  };
  std::vector<Source> sources;
  for (const Case& c : cases) sources.push_back(c.in);
  // Works in place on copies, so cases still holds the original ids for comparison.
  normalize_source_credentials(sources);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sources[i].config, *domain::json::parse(cases[i].config)) << "case " << i;
    EXPECT_EQ(sources[i].id, cases[i].in.id);
  }
}

}  // namespace
}  // namespace vurn::storage
