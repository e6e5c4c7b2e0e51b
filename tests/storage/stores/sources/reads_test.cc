#include "storage/stores/sources/reads.h"

#include "domain/json/record.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/stores/sources/token_hash.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

Source make_source(const std::string& id) {
  Source s;
  s.id = id;
  s.name = "name " + id;
  s.kind = "webhook";
  s.enabled = true;
  s.sensitivity = "normal";
  s.config.set("debounce_enabled", json::Value(true));
  return s;
}

class SourcesStoreTest : public db_fixture::ServiceDbTest {
 protected:
  void store(const Source& s, std::optional<std::string> hash = std::nullopt) {
    auto body = [data = json::to_text(s), id = s.id, hash = std::move(hash)](sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3)", id, hash, data);
    };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }
};

TEST_F(SourcesStoreTest, EmptyTableGivesEmptyListAndMap) {
  auto all = run(list_sources(db()));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto hashes = run(source_token_hashes(db()));
  ASSERT_TRUE(hashes);
  EXPECT_TRUE(hashes->empty());
}

TEST_F(SourcesStoreTest, ReadsByIdListInIdOrderAndFindByTokenHash) {
  const std::string hash_b = *token_hash("token-b");
  store(make_source("b"), hash_b);
  store(make_source("a"));
  store(make_source("c"), *token_hash("token-c"));

  auto b = run(get_source(db(), "b"));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, make_source("b"));
  auto missing = run(get_source(db(), "zz"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "来源不存在");

  auto all = run(list_sources(db()));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[1].id, "b");
  EXPECT_EQ((*all)[2].id, "c");

  auto found = run(source_by_token_hash(db(), hash_b));
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, "b");
  auto none = run(source_by_token_hash(db(), *token_hash("unknown")));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto empty = run(source_by_token_hash(db(), ""));  // never the tokenless source
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  auto hashes = run(source_token_hashes(db()));
  ASSERT_TRUE(hashes);
  const std::map<std::string, std::string> expected{{"b", hash_b}, {"c", *token_hash("token-c")}};
  EXPECT_EQ(*hashes, expected);
}

TEST_F(SourcesStoreTest, OneUnreadableRowFailsTheWholeList) {
  store(make_source("a"));
  exec(R"(INSERT INTO sources(id,data) VALUES('b','{"id":"b"}'))");
  EXPECT_FALSE(run(list_sources(db())));
  EXPECT_FALSE(run(get_source(db(), "b")));
  EXPECT_TRUE(run(get_source(db(), "a")));
}

TEST(TokenHash, BlankTokensHaveNoneAndOthersAreHashedUntrimmed) {
  EXPECT_EQ(token_hash(""), std::nullopt);
  EXPECT_EQ(token_hash(" \t\u3000"), std::nullopt);  // ideographic space is white space too
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(token_hash("abc "), token_hash("abc"));
}

TEST_F(SourcesStoreTest, UpdateRevisionFollowsContentAndToken) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_hash;
    std::optional<std::string> given_hash;
    bool rename;
    bool changed;
  };
  const std::string h1 = *token_hash("one"), h2 = *token_hash("two");
  const Case cases[] = {
      {"same content, token untouched", h1, std::nullopt, false, false},
      {"same content, no token and none stored", std::nullopt, "", false, false},
      {"same content, token removed", h1, "", false, true},
      {"same content, same hash", h1, h1, false, false},
      {"same content, token added", std::nullopt, h1, false, true},
      {"same content, other hash", h1, h2, false, true},
      {"renamed, token untouched", h1, std::nullopt, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Source s = make_source("s" + std::to_string(n++));
    exec("DELETE FROM sources");  // hashes are unique across rows
    store(s, c.stored_hash);
    if (c.rename) s.name = "renamed";
    auto body = [s, hash = c.given_hash](sqlite::Connection& conn) mutable {
      auto changed = load_source_for_update(conn, s, hash, 0u);
      if (!changed) return Result<std::tuple<bool, std::uint64_t>>(std::unexpected(changed.error()));
      return Result<std::tuple<bool, std::uint64_t>>(std::tuple(*changed, s.revision));
    };
    auto got = on_db(std::move(body));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(std::get<0>(*got), c.changed) << c.name;
    EXPECT_EQ(std::get<1>(*got), c.changed ? 1u : 0u) << c.name;
  }
}

TEST_F(SourcesStoreTest, NewSourceContinuesFromALeftRevisionAndStaleExpectationWritesNothing) {
  exec("INSERT INTO configuration_revisions(kind,id,revision) VALUES('source','gone',5)");
  auto create = [](sqlite::Connection& conn) {
    Source s = make_source("gone");
    auto changed = load_source_for_update(conn, s, std::nullopt, std::nullopt);
    if (!changed) return Result<std::uint64_t>(std::unexpected(changed.error()));
    return Result<std::uint64_t>(s.revision);
  };
  auto revision = on_db(std::move(create));
  ASSERT_TRUE(revision);
  EXPECT_EQ(*revision, 6u);

  auto stale = [](sqlite::Connection& conn) {
    Source s = make_source("gone");
    s.name = "edited";
    return load_source_for_update(conn, s, std::nullopt, 5u);
  };
  auto conflict = on_db(std::move(stale));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "CONFIGURATION_CONFLICT: Configuration changed; reload before saving");
  EXPECT_EQ(query<std::int64_t>("SELECT revision FROM configuration_revisions WHERE id='gone'"), 6);
}

TEST_F(SourcesStoreTest, ExhaustedRevisionIsRefused) {
  exec("INSERT INTO configuration_revisions(kind,id,revision) VALUES('source','max',9223372036854775807)");
  auto body = [](sqlite::Connection& conn) {
    Source s = make_source("max");
    return load_source_for_update(conn, s, std::nullopt, std::nullopt);
  };
  auto refused = on_db(std::move(body));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Configuration revision exhausted");
}

}  // namespace
}  // namespace vurn::storage::db_sources
