#include "storage/stores/sources/webhook_token.h"

#include "support/db_tables_fixture.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/config/sha256_hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;
using db_fixture::DbTablesTest;

constexpr const char* kVar = "VURN_HOOK_TOKEN";

class WebhookTokenTest : public DbTablesTest {
 protected:
  void add_source(const std::string& id, const std::string& variable, const std::string& mode,
                  std::optional<std::string> hash = std::nullopt, std::string kind = "webhook") {
    Source s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.enabled = true;
    s.sensitivity = "normal";
    s.config.set("token_env", json::Value(variable));
    s.config.set("token_mode", json::Value(mode));
    if (hash) s.token_hint = "old!";
    ASSERT_TRUE(db().execute("INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3)", id, hash, json::to_text(s)));
  }
  struct Row {
    Source source;
    std::optional<std::string> hash;
    std::uint64_t revision;
  };
  Row row(const std::string& id) {
    auto found = db().query_row<std::tuple<std::string, std::optional<std::string>>>(
        "SELECT data,token_hash FROM sources WHERE id=?1", id);
    EXPECT_TRUE(found.has_value());
    auto source = json::from_text<Source>(std::get<0>(*found));
    EXPECT_TRUE(source.has_value());
    auto revision = db_revisions::configuration_revision(db(), db_revisions::kSourceRevision, id);
    return {*source, std::get<1>(*found), revision.value_or(999)};
  }
};

TEST(TokenHint, OnlyTokensOfSixteenCharactersOrMoreGetTheirLastFour) {
  struct Case {
    std::string token;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"abcd", std::nullopt},
      {"  abcdef  ", std::nullopt},
      {"0123456789abcde", std::nullopt},            // 15
      {"0123456789abcdef", "cdef"},                 // 16
      {"  0123456789abcdef  ", "ef  "},             // spaces count
      {"令牌令牌令牌令牌令牌令牌令牌令牌", "令牌令牌"},  // characters, not bytes
      {"abcdefghijkl令牌令牌", "令牌令牌"},
  };
  for (const Case& c : cases) EXPECT_EQ(token_hint(c.token), c.hint) << c.token;
}

TEST_F(WebhookTokenTest, NewTokenSetsHashHintAndRevisionOfTheSourceNamingTheVariable) {
  add_source("hook", kVar, "reference");
  add_source("other", "VURN_OTHER", "reference");
  add_source("mailbox", kVar, "reference", std::nullopt, "mail");  // not a webhook
  const std::string token = "  s3cret-token-value-1  ";

  ASSERT_TRUE(rehash_webhook_source_token(db(), kVar, token));
  Row hook = row("hook");
  EXPECT_EQ(hook.hash, sha256_hex(token));  // untrimmed
  EXPECT_EQ(hook.source.token_hint, "-1  ");
  EXPECT_EQ(hook.revision, 1u);
  EXPECT_EQ(hook.source.revision, 1u);
  EXPECT_EQ(row("other").hash, std::nullopt);
  EXPECT_EQ(row("other").revision, 0u);
  EXPECT_EQ(row("mailbox").revision, 0u);

  // The same token again changes no revision.
  ASSERT_TRUE(rehash_webhook_source_token(db(), kVar, token));
  EXPECT_EQ(row("hook").revision, 1u);
  EXPECT_EQ(row("hook").source.revision, 1u);

  // A short token is hashed but gets no hint.
  ASSERT_TRUE(rehash_webhook_source_token(db(), kVar, std::string("  abcdef  ")));
  hook = row("hook");
  EXPECT_EQ(hook.hash, sha256_hex("  abcdef  "));
  EXPECT_EQ(hook.source.token_hint, std::nullopt);
  EXPECT_EQ(hook.revision, 2u);
}

TEST_F(WebhookTokenTest, RemovedVariableClearsOnlySourcesInReferenceMode) {
  add_source("ref", kVar, "reference", "hash-ref");
  add_source("stored", kVar, "stored", "hash-stored");
  ASSERT_TRUE(rehash_webhook_source_token(db(), kVar, std::nullopt));
  Row ref = row("ref");
  EXPECT_EQ(ref.hash, std::nullopt);
  EXPECT_EQ(ref.source.token_hint, std::nullopt);
  EXPECT_EQ(ref.revision, 1u);
  Row stored = row("stored");
  EXPECT_EQ(stored.hash, "hash-stored");
  EXPECT_EQ(stored.source.token_hint, "old!");
  EXPECT_EQ(stored.revision, 0u);
}

TEST_F(WebhookTokenTest, BlankTokenClearsEverySourceNamingTheVariable) {
  add_source("a", kVar, "reference", "hash-a");
  add_source("b", kVar, "stored", "hash-b");
  ASSERT_TRUE(rehash_webhook_source_token(db(), kVar, std::string(" \t ")));
  EXPECT_EQ(row("a").hash, std::nullopt);
  EXPECT_EQ(row("b").hash, std::nullopt);
  EXPECT_EQ(row("b").source.token_hint, std::nullopt);
}

TEST_F(WebhookTokenTest, TokenThatWouldBelongToTwoSourcesIsRefusedBeforeAnyWrite) {
  add_source("a", kVar, "reference");
  add_source("b", kVar, "reference");
  auto shared = rehash_webhook_source_token(db(), kVar, std::string("0123456789abcdef"));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), kSharedTokenVariableText);
  EXPECT_EQ(row("a").hash, std::nullopt);
  EXPECT_EQ(row("b").revision, 0u);

  add_source("c", "VURN_C", "reference", sha256_hex("0123456789abcdef"));
  add_source("d", "VURN_D", "reference");
  auto taken = rehash_webhook_source_token(db(), "VURN_D", std::string("0123456789abcdef"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), kTokenInUseText);
  EXPECT_EQ(taken.error().message().find("0123"), std::string::npos);
  EXPECT_EQ(row("d").hash, std::nullopt);
}

TEST_F(WebhookTokenTest, UnreadableSourceRowStopsTheRefresh) {
  exec(R"(INSERT INTO sources(id,data) VALUES('bad','{"kind":"webhook","config":{"token_env":"VURN_HOOK_TOKEN"}}'))");
  EXPECT_FALSE(rehash_webhook_source_token(db(), kVar, std::nullopt));
}

TEST_F(WebhookTokenTest, SourceUpdateChecksTheExpectedRevisionAndRaisesOnlyOnChange) {
  add_source("s", kVar, "reference");
  Source s = row("s").source;
  auto unchanged = load_source_for_update(db(), s, std::nullopt, 0u);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
  s.name = "renamed";
  auto changed = load_source_for_update(db(), s, std::nullopt, 0u);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(s.revision, 1u);
  auto stale = load_source_for_update(db(), s, std::nullopt, 0u);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), db_revisions::kConfigurationConflictText);

  Source fresh = s;
  fresh.id = "new";
  ASSERT_TRUE(load_source_for_update(db(), fresh, std::nullopt, std::nullopt));
  EXPECT_EQ(fresh.revision, 1u);  // no stored row counts as a change
}

}  // namespace
}  // namespace vurn::storage::db_sources
