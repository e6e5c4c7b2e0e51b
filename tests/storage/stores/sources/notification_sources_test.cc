/*
 * Checks that a batch of notification sources is saved whole or not at all, and that the lookups
 * for a used id and a used application agree with the table. The tests hand batches to the
 * fixture's save, which calls save_notification_sources_body on the fixture's own connection, and
 * then read the outcome back with plain SQL. An item pairs a source with the revision its sender
 * last saw, left empty for a new source. The same path is followed into waiting jobs, into
 * config.toml and into the resources recorded for an operation.
 */
#include "storage/stores/sources/notification_sources.h"

#include "domain/json/record.h"
#include "storage/config/config_store.h"
#include "storage/stores/jobs/save_job.h"
#include "support/configured_db_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;
using domain::model::Source;

// Fixed, so that no outcome depends on the clock of the machine.
constexpr std::int64_t kNow = 1'767'000'000'000;

// The name starts out equal to the id, so a test can tell a stored rename from the first save by
// the name alone.
Source app(std::string id, std::string bundle, std::string kind = "notification") {
  Source s;
  s.id = std::move(id);
  s.name = s.id;
  s.kind = std::move(kind);
  s.enabled = true;
  s.sensitivity = "private";  // always saved as "normal"
  s.config = json::Object{{"bundle_id", json::Value(std::move(bundle))}};
  s.created_at = 1700000000;
  return s;
}

class NotificationSourcesTest : public db_fixture::ConfiguredDbTest {
 protected:
  // Without a store the batch is saved with no file configuration behind it. Only the test about
  // config.toml passes one, along with an operation id.
  Result<std::vector<Source>> save(std::vector<NotificationSourceSave> items, ConfigStore* with = nullptr,
                                   std::optional<std::string> operation = std::nullopt) {
    return save_notification_sources_body(db(), with, std::move(items), operation, kNow);
  }
  // A failed save gives an empty list here, the same as an empty batch, so assert success before
  // comparing ids.
  std::vector<std::string> ids(const Result<std::vector<Source>>& saved) {
    std::vector<std::string> out;
    if (saved) {
      for (const Source& s : *saved) out.push_back(s.id);
    }
    return out;
  }
  int rows() { return query<int>("SELECT COUNT(*) FROM sources"); }
};

TEST_F(NotificationSourcesTest, SavesAllOrNothing) {
  struct Case {
    const char* name;
    std::vector<NotificationSourceSave> items;
    std::string error;                  // empty: saved
    std::vector<std::string> returned;  // when saved
  };
  // Three ways to lack an application: an empty string, no key at all and a value that is not a
  // string. They share one error text.
  auto blank = app("x", "");
  auto no_bundle = app("x", "");
  no_bundle.config = json::Object{};
  auto number = app("x", "");
  number.config = json::Object{{"bundle_id", json::Value(7)}};
  const Case cases[] = {
      {"two new sources", {{app("a", "org.example.A"), {}}, {app("b", "org.example.B"), {}}}, "", {"a", "b"}},
      {"the same application twice: the second is skipped",
       {{app("a", "org.example.A"), {}}, {app("b", "org.example.A"), {}}},
       "",
       {"a"}},
      {"an empty application", {{app("a", "org.example.A"), {}}, {blank, {}}}, kNotificationAppRequiredText, {}},
      {"no application", {{no_bundle, {}}}, kNotificationAppRequiredText, {}},
      {"a number for an application", {{number, {}}}, kNotificationAppRequiredText, {}},
      {"another kind", {{app("a", "org.example.A", "webhook"), {}}}, kInvalidNotificationSourceText, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the ids "a" and "b", and the row counts below hold only if each case starts
    // from an empty table.
    exec("DELETE FROM sources");
    auto saved = save(c.items);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(ids(saved), c.returned);
      // A skipped duplicate must be missing from the table as well as from the answer: two items
      // for org.example.A give one returned source and one row.
      EXPECT_EQ(rows(), static_cast<int>(c.returned.size()));
      for (const Source& s : *saved) EXPECT_EQ(s.sensitivity, "normal");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
      // In the empty application case "a" is valid and comes first in the batch, so a count of 0
      // shows that it was not left behind.
      EXPECT_EQ(rows(), 0);
    }
  }
}

TEST_F(NotificationSourcesTest, AnExistingSourceMayNotTakeAnotherOnesApplication) {
  ASSERT_TRUE(save({{app("a", "org.example.A"), {}}, {app("b", "org.example.B"), {}}}));
  Source moved = app("b", "org.example.A");
  // Revision 1 is the right one for "b", so the refusal can only come from the application that
  // "a" holds. The valid "c" is placed first to show that it is dropped too.
  auto refused = save({{app("c", "org.example.C"), {}}, {moved, 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNotificationAppTakenText);
  EXPECT_EQ(rows(), 2);  // "c" went with the rest
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.config.bundle_id') FROM sources WHERE id='b'"),
            "org.example.B");
  // Its own application again is fine, and keeps the token hash.
  exec("UPDATE sources SET token_hash='h' WHERE id='b'");
  Source renamed = app("b", "org.example.B");
  renamed.name = "Bee";
  auto again = save({{renamed, 1}});
  ASSERT_TRUE(again) << again.error().message();
  // The rename takes the revision from 1 to 2. The token hash was set by hand above because these
  // saves carry no token.
  EXPECT_EQ(again->front().revision, 2u);
  EXPECT_EQ(query<std::string>("SELECT token_hash FROM sources WHERE id='b'"), "h");
}

TEST_F(NotificationSourcesTest, AStaleRevisionSavesNothing) {
  ASSERT_TRUE(save({{app("a", "org.example.A"), {}}}));
  Source renamed = app("a", "org.example.A");
  renamed.name = "renamed";
  // The first save left revision 1, so an expected 0 is stale. The stored name must still be "a",
  // not "renamed".
  auto refused = save({{renamed, 0}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "CONFIGURATION_CONFLICT: Configuration changed; reload before saving");
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.name') FROM sources WHERE id='a'"), "a");
}

TEST_F(NotificationSourcesTest, ANewNameSendsTheWaitingJobsBackToSummary) {
  ASSERT_TRUE(save({{app("a", "org.example.A"), {}}}));
  domain::model::Job job = vurn::testing::test_job("j", "queued", "event");
  // The job is tied to the source only by this id, and it has text so that the clearing can be
  // seen.
  job.source_id = "a";
  job.text = "spoken text";
  ASSERT_TRUE(db_jobs::save_job(db(), job));
  Source same = app("a", "org.example.A");
  // Nothing differs from the stored source, so the job stays queued. The revision stays at 1 too,
  // which is why the next save can expect 1 again.
  ASSERT_TRUE(save({{same, 1}}));
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.status') FROM jobs WHERE id='j'"), "queued");
  same.name = "renamed";
  ASSERT_TRUE(save({{same, 1}}));
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.status') FROM jobs WHERE id='j'"), "pending_summary");
  // The old text goes with the status, since it was made under the former name.
  EXPECT_EQ(query<std::string>("SELECT json_extract(data,'$.text') FROM jobs WHERE id='j'"), "");
}

TEST_F(NotificationSourcesTest, FileConfigurationGetsTheSavedSources) {
  // The operations that the two saves below are recorded under: op-1 succeeds and op-2 fails.
  exec("INSERT INTO control_operations VALUES('op-1','user','k1','save_notification_apps','fp','running',1,1)");
  exec("INSERT INTO control_operations VALUES('op-2','user','k2','save_notification_apps','fp','running',1,1)");
  auto saved = save({{app("a", "org.example.A"), {}}}, &store(), std::string("op-1"));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_NE(file("config.toml").find("org.example.A"), std::string::npos) << file("config.toml");
  // One saved source leaves two rows for its operation, while the failed batch below leaves just
  // one intent for each of its items.
  EXPECT_EQ(query<int>("SELECT COUNT(*) FROM operation_resources WHERE operation_id='op-1'"), 2);
  // A failed save leaves config.toml as it was, and keeps the intent.
  const std::string before = file("config.toml");
  // "b" is valid and "c" has no application, so the whole batch is refused after both intents were
  // recorded.
  auto refused = save({{app("b", "org.example.B"), {}}, {app("c", "", "notification"), {}}}, &store(),
                      std::string("op-2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(file("config.toml"), before);
  EXPECT_EQ(query<std::string>("SELECT group_concat(resource_id||'/'||relation,',') FROM (SELECT * FROM "
                               "operation_resources WHERE operation_id='op-2' ORDER BY resource_id)"),
            "b/intent,c/intent");
}

TEST_F(NotificationSourcesTest, TheLookupsTellSourcesAndApplicationsApart) {
  ASSERT_TRUE(save({{app("a", "org.example.A"), {}}}));
  // Written by SQL, because the batch save refuses any kind but "notification".
  exec("INSERT INTO sources(id,data) VALUES('w','{\"kind\":\"webhook\",\"config\":{\"bundle_id\":\"org.example.W\"}}')");
  // The id is the one asking: an application counts as taken only when a notification source with
  // a different id has it. Existence goes by id alone, so the webhook "w" exists.
  struct Case {
    const char* id;
    const char* bundle;
    bool exists;
    bool taken;
  };
  const Case cases[] = {
      {"a", "org.example.A", true, false},  // its own
      {"b", "org.example.A", false, true},
      {"b", "org.example.W", false, false},  // a webhook's config does not count
      {"w", "org.example.B", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_source_exists(db(), c.id), c.exists) << c.id;
    EXPECT_EQ(notification_bundle_taken(db(), c.id, c.bundle), c.taken) << c.id << " " << c.bundle;
  }
}

}  // namespace
}  // namespace vurn::storage::db_sources
