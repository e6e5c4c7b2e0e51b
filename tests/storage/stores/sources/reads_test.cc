/*
 * Checks how sources are read by id, as a list and by token hash, how a token becomes a hash, and
 * how the revision is settled before a source is written. Reads are started with run, while
 * functions that need the connection itself are handed over with on_db. Token lookups can be
 * answered from memory without the database thread, so several tests change the table by SQL and
 * require the next lookup to follow. The last tests call load_source_for_update, which compares
 * the content, the token and the expected revision with what is stored.
 */
#include "storage/stores/sources/reads.h"

#include "domain/json/record.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/stores/sources/token_cache.h"
#include "storage/stores/sources/token_hash.h"
#include "support/service_db_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <tuple>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

// The same id gives an equal source each time, so a test can compare a stored one with a fresh
// call.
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
  // Goes straight to the table, past the functions that save a source. Without a hash the column
  // is NULL, which makes the source tokenless. A failed assertion here ends only this helper, not
  // the test that called it.
  void store(const Source& s, std::optional<std::string> hash = std::nullopt) {
    // The body owns copies of all it needs, so it does not depend on the caller's source while it
    // runs.
    auto body = [data = json::to_text(s), id = s.id, hash = std::move(hash)](sqlite::Connection& c) {
      return c.execute("INSERT INTO sources(id,token_hash,data) VALUES(?1,?2,?3)", id, hash, data);
    };
    auto done = on_db(std::move(body));
    ASSERT_TRUE(done) << done.error().message();
  }
};

// An empty table is a successful answer with nothing in it, not an error.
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
  // Stored as b, a, c, so the order a, b, c further down must come from the read itself.
  store(make_source("b"), hash_b);
  store(make_source("a"));
  store(make_source("c"), *token_hash("token-c"));

  auto b = run(get_source(db(), "b"));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, make_source("b"));
  // An unknown id is an error, whereas an unknown token hash below is a success that holds no
  // source.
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
  // "a" has no token and is left out of the map instead of appearing with an empty hash.
  const std::map<std::string, std::string> expected{{"b", hash_b}, {"c", *token_hash("token-c")}};
  EXPECT_EQ(*hashes, expected);
}

TEST_F(SourcesStoreTest, OneUnreadableRowFailsTheWholeList) {
  store(make_source("a"));
  // The JSON parses but lacks the other fields of a source, so the row cannot be turned into one.
  // The list fails as a whole instead of dropping the row, while reading "a" by its id still
  // works.
  exec(R"(INSERT INTO sources(id,data) VALUES('b','{"id":"b"}'))");
  EXPECT_FALSE(run(list_sources(db())));
  EXPECT_FALSE(run(get_source(db(), "b")));
  EXPECT_TRUE(run(get_source(db(), "a")));
}

// The id of the source the token admits, "none", or "error".
std::string looked_up(const Result<std::optional<Source>>& found) {
  // Three outcomes in one string, so that a failed read cannot pass for a token that admits
  // nobody.
  if (!found) return "error";
  return *found ? (*found)->id : "none";
}

TEST_F(SourcesStoreTest, TokenLookupAnswersWhileTheDatabaseThreadIsBusy) {
  const std::string hash = *token_hash("token-a");
  store(make_source("a"), hash);
  ASSERT_EQ(looked_up(run(source_by_token_hash(db(), hash))), "a");  // read once: kept

  std::promise<void> release;
  // A shared future can be copied into the posted body, which a plain one cannot.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // Occupies the database thread until the test lets go. It holds a reference to entered, which
  // therefore has to outlive it.
  auto hold = [released, &entered](sqlite::Connection&) -> Result<void> {
    entered.set_value();
    released.wait();
    return {};
  };
  ASSERT_TRUE(db().post(std::move(hold)));
  // Without this wait the lookups could run before the thread is held, and the test would prove
  // nothing.
  entered.get_future().wait();
  // Answered without the database thread, which is still held.
  EXPECT_EQ(looked_up(run(source_by_token_hash(db(), hash))), "a");
  // A hash that was never looked up before is answered too, so what is kept in memory also settles
  // that a token is unknown.
  EXPECT_EQ(looked_up(run(source_by_token_hash(db(), *token_hash("other")))), "none");
  // Until this is set the posted body goes on waiting and keeps the database thread.
  release.set_value();
  exec("SELECT 1");
}

TEST_F(SourcesStoreTest, TokenLookupSeesEverySourceChangeAtOnce) {
  const std::string a = *token_hash("token-a");
  const std::string b = *token_hash("token-b");
  struct Case {
    const char* name;
    std::string sql;
    std::string hash;
    std::string expected;
  };
  // Each case is one statement, the hash looked up after it and the answer wanted. A disabled
  // source is still found, marked "a/off" here, so whoever uses the lookup has to look at enabled
  // as well.
  const Case cases[] = {
      {"disabled", R"(UPDATE sources SET data=json_set(data,'$.enabled',json('false')) WHERE id='a')", a, "a/off"},
      {"token moved", "UPDATE sources SET token_hash='" + b + "' WHERE id='a'", b, "a"},
      {"old token gone", "UPDATE sources SET token_hash='" + b + "' WHERE id='a'", a, "none"},
      {"deleted", "DELETE FROM sources WHERE id='a'", a, "none"},
      {"added", "INSERT INTO sources(id,token_hash,data) VALUES('c','" + b + "','" + json::to_text(make_source("c")) +
                    "')", b, "c"},
      {"unreadable", "UPDATE sources SET data='{\"id\":\"a\"}' WHERE id='a'", a, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sources");
    store(make_source("a"), a);
    // Both lookups run before the change, so that answers for the two tokens may already be kept.
    // In "token moved" the hash b has just given "none" and must give "a" right after the update.
    ASSERT_EQ(looked_up(run(source_by_token_hash(db(), a))), "a");
    ASSERT_EQ(looked_up(run(source_by_token_hash(db(), b))), "none");
    // Plain SQL, so the change has to be noticed at the table and not in some saving function.
    exec(c.sql);
    auto found = run(source_by_token_hash(db(), c.hash));
    std::string seen = looked_up(found);
    if (found && *found && !(*found)->enabled) seen += "/off";
    EXPECT_EQ(seen, c.expected);
    // The same answer as the row read straight from the table.
    auto body = [hash = c.hash](sqlite::Connection& connection) { return load_source_by_token_hash(connection, hash); };
    EXPECT_EQ(looked_up(on_db(std::move(body))), looked_up(found));
  }
}

TEST_F(SourcesStoreTest, ATokenReadBesideARolledBackWriteIsNotKept) {
  const std::string a = *token_hash("token-a");
  store(make_source("a"), a);
  ASSERT_EQ(looked_up(run(source_by_token_hash(db(), a))), "a");
  // Inside one transaction: the token moves, a lookup reads the moved row,
  // and the transaction is rolled back.
  auto cache = db().source_cache();
  auto body = [cache](sqlite::Connection& c) -> Result<std::string> {
    if (auto ok = c.execute_batch("SAVEPOINT moved; UPDATE sources SET token_hash='moved' WHERE id='a'"); !ok) {
      return std::unexpected(ok.error());
    }
    // Reads on the connection that made the change, so it sees the moved token although nothing is
    // committed.
    std::string seen = looked_up(lookup_and_keep(c, cache, "moved"));
    // ROLLBACK TO undoes the update but leaves the savepoint open; RELEASE then closes it.
    if (auto ok = c.execute_batch("ROLLBACK TO moved; RELEASE moved"); !ok) return std::unexpected(ok.error());
    return seen;
  };
  auto inside = on_db(std::move(body));
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(*inside, "a");
  // Had the answer from inside the savepoint been kept, "moved" would still admit "a" with no such
  // row in the table.
  EXPECT_EQ(looked_up(run(source_by_token_hash(db(), "moved"))), "none");
  EXPECT_EQ(looked_up(run(source_by_token_hash(db(), a))), "a");
}

TEST(TokenHash, BlankTokensHaveNoneAndOthersAreHashedUntrimmed) {
  EXPECT_EQ(token_hash(""), std::nullopt);
  EXPECT_EQ(token_hash(" \t\u3000"), std::nullopt);  // ideographic space is white space too
  // The published SHA-256 of "abc", in lower-case hex.
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A trailing space is part of the token, so the two hashes differ.
  EXPECT_NE(token_hash("abc "), token_hash("abc"));
}

TEST_F(SourcesStoreTest, UpdateRevisionFollowsContentAndToken) {
  // A given hash has three meanings: nothing leaves the token alone, an empty string removes it
  // and any other value replaces it. Removing a token that was not there is no change.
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
    // Each case gets its own id, because a revision counted for an earlier case would otherwise
    // make the expected 0 stale.
    Source s = make_source("s" + std::to_string(n++));
    exec("DELETE FROM sources");  // hashes are unique across rows
    store(s, c.stored_hash);
    if (c.rename) s.name = "renamed";
    // Mutable because the call writes the settled revision into the source, which is read back on
    // return.
    auto body = [s, hash = c.given_hash](sqlite::Connection& conn) mutable {
      auto changed = load_source_for_update(conn, s, hash, 0u);
      if (!changed) return Result<std::tuple<bool, std::uint64_t>>(std::unexpected(changed.error()));
      return Result<std::tuple<bool, std::uint64_t>>(std::tuple(*changed, s.revision));
    };
    auto got = on_db(std::move(body));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(std::get<0>(*got), c.changed) << c.name;
    // These sources start at revision 0. Removing the stored h1 gives 1, while sending h1 again
    // leaves 0.
    EXPECT_EQ(std::get<1>(*got), c.changed ? 1u : 0u) << c.name;
  }
}

TEST_F(SourcesStoreTest, NewSourceContinuesFromALeftRevisionAndStaleExpectationWritesNothing) {
  // A revision without a source, as when the source has been deleted. The new one goes on from 5
  // to 6, so a revision seen before the deletion cannot match again.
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

  // Expects 5 when the call above has already stored 6. The check comes before the count, so 6
  // stays.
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
  // The largest signed 64-bit integer, which has no next value. The call must refuse instead of
  // wrapping round.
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
