/*
 * Tests how rebuild_notification_batches_body joins waiting notification jobs of one sender into
 * batches. The fixture writes sources, events and jobs straight into the tables; a test then runs
 * the rebuild for one source or for all of them and reads back which jobs are left and what they
 * hold. The oldest job of a batch survives and takes over the events of the others, along with the
 * receipts and playback runs that pointed at them. The tests go through the size limits, the
 * conditions that keep a job out, the ways a sender is recognised, expiry, and the backlog marker,
 * which depends on whether a source was named.
 */
#include "storage/stores/notifications/batches.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/job_fixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vurn::storage::db_notifications {
namespace {

using domain::model::Job;
using domain::model::Source;
namespace json = domain::json;

// Passed in as the current time, so the times a merge writes can be compared exactly. The small
// created_at values in the tests put the jobs in order of age.
constexpr std::int64_t kNow = 1781524800000;

// The WeChat source "wx" (its titles name senders) and the jobs of its
// notifications, one event each unless said otherwise.
class NotificationBatchesTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void SetUp() override {
    JobStoreTest::SetUp();
    add_source("wx", "notification", "com.tencent.xinWeChat");
  }
  // The bundle id is stored in the source's config. The sources "wx" and "app" differ in nothing
  // but their id and this value. An id used twice replaces the earlier source.
  void add_source(const std::string& id, const std::string& kind, const std::string& bundle) {
    Source source;
    source.id = id;
    source.name = "WeChat";
    source.kind = kind;
    source.enabled = true;
    source.sensitivity = "normal";
    source.config = json::Object{{"bundle_id", json::Value(bundle)}};
    ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO sources(id,data) VALUES(?1,?2)", id, json::to_text(source)));
  }
  // Source, time and id are written to the columns and to the JSON alike. The defaults give an
  // unhandled event of "wx"; the exclusion cases below change one or the other.
  void add_event(const std::string& id, const std::string& title, std::int64_t at, const std::string& source = "wx",
                 bool handled = false) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = source;
    event.source_kind = "notification";
    event.source = "WeChat";
    event.title = title;
    event.body = "body of " + id;
    event.priority = "normal";
    event.sensitivity = "normal";
    event.created_at = at;
    event.handled = handled;
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", id, source, at,
                             json::to_text(event)));
  }
  // A waiting job over new events e<id>-<n>, all titled `sender`.
  Job add_job(const std::string& id, const std::string& sender, std::int64_t at, std::size_t events = 1,
              std::string text = "") {
    Job job = db_jobs::job_testing::make_job(id, "pending_summary");
    job.kind = "event";
    job.source_id = "wx";
    job.priority = "normal";
    job.created_at = at;
    // A given text replaces the short "Alice: body", which is how the limit cases get an exact
    // length.
    job.original_text = text.empty() ? sender + ": body" : std::move(text);
    // A merge clears the text and the summary mode, so setting both here lets a test see whether a
    // job was merged or left alone.
    job.text = "summary " + id;
    job.summary_mode = "ai";
    for (std::size_t n = 0; n < events; ++n) {
      // Job "a" with two events and time 1000 gets ea-0 at 1000 and ea-1 at 1001.
      const std::string event = "e" + id + "-" + std::to_string(n);
      add_event(event, sender, at + static_cast<std::int64_t>(n));
      job.event_ids.push_back(event);
    }
    // Stored already, and returned so that a test can change the job and store it again over this
    // one.
    store(job);
    return job;
  }
  // The form for one named source. Tests that need another source, all sources or the error call
  // the body themselves.
  void rebuild() {
    auto done = rebuild_notification_batches_body(db(), std::string("wx"), kNow);
    ASSERT_TRUE(done) << done.error().message();
  }
  // Column 0 of every row, in the query's order.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto statement = db().prepare(sql);
    EXPECT_TRUE(statement);
    if (!statement) return out;
    // Stops when there are no more rows and also when a step fails; a value that cannot be had as
    // text is listed as "".
    for (auto row = statement->step(); row && *row; row = statement->step()) {
      out.push_back(statement->get<std::string>(0).value_or(""));
    }
    return out;
  }
  // Oldest first, with the id deciding between equal times, so the surviving job of a batch stands
  // where its oldest member stood.
  std::vector<std::string> job_ids() { return rows("SELECT id FROM jobs ORDER BY created_at,id"); }
};

// Bob's job lies between Alice's in time, yet "d" still joins "a": what counts is the sender, not
// being next to each other.
TEST_F(NotificationBatchesTest, JobsOfOneSenderMergeIntoTheOldest) {
  add_job("a", "Alice", 1000);
  add_job("b", "Alice", 2000);
  add_job("c", "Bob", 2500);
  add_job("d", "Alice", 3000);
  // These rows refer to jobs that are about to vanish or change. The receipt of "b" must follow it
  // into "a", or the notification would no longer lead to a job.
  exec("INSERT INTO receipts(source_id,key,fingerprint,job_id,created_at) VALUES('wx','k','f','b',0)");
  // Here the executor is the job itself, so it has to be renamed with the job; in r2 below the
  // executor "x" is another one and must stay.
  exec("INSERT INTO playback_runs(run_id,job_id,executor_id,text_key,requested_at) VALUES('r1','d','d','t',0)");
  exec("INSERT INTO playback_runs(run_id,job_id,executor_id,text_key,requested_at) VALUES('r2','a','x','t',0)");
  exec("INSERT INTO speech_audio(job_id,part_key,audio) VALUES('a','k',x'00')");
  rebuild();
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"a", "c"}));
  const Job merged = stored("a");
  // The events follow the age of the jobs they came from: a, then b, then d.
  EXPECT_EQ(merged.event_ids, (std::vector<std::string>{"ea-0", "eb-0", "ed-0"}));
  EXPECT_EQ(merged.status, "pending_summary");
  EXPECT_EQ(merged.title, "Alice");
  EXPECT_EQ(merged.source_name, "WeChat");
  // The old summary covered one of the three messages, so it is dropped and the job waits for a
  // new one, ready at once.
  EXPECT_EQ(merged.text, "");
  EXPECT_EQ(merged.summary_mode, std::nullopt);
  EXPECT_EQ(merged.ready_at, kNow);
  EXPECT_EQ(merged.merge_until, kNow);
  EXPECT_EQ(rows("SELECT job_id FROM receipts"), (std::vector<std::string>{"a"}));
  // Both runs were open before the merge. They are closed at kNow, since what they were playing no
  // longer matches the job.
  EXPECT_EQ(rows("SELECT job_id||'/'||executor_id||'/'||COALESCE(finished_at,'open') FROM playback_runs "
                  "ORDER BY run_id"),
            (std::vector<std::string>{"a/a/" + std::to_string(kNow), "a/x/" + std::to_string(kNow)}));
  // Audio recorded from the old text of "a" would be wrong for the merged job.
  EXPECT_TRUE(rows("SELECT part_key FROM speech_audio").empty());
  // A batch of one is left as it was.
  EXPECT_EQ(stored("c").text, "summary c");
  EXPECT_EQ(stored("c").summary_mode, "ai");
}

TEST_F(NotificationBatchesTest, LimitsAndPrioritiesSplitBatches) {
  struct Case {
    const char* name;
    std::vector<std::size_t> events;     // per job
    std::vector<std::size_t> chars;      // original_text length per job (0: short)
    std::vector<const char*> priorities;
    std::vector<std::string> remaining;  // jobs left, oldest first
    std::size_t last_events = 0;         // events of the last job left, when given
  };
  // In the third case 15 + 10 exceeds 20, so j1 starts a second batch. The 5 events of j2 would
  // fit either one (15 + 5 = 20 or 10 + 5 = 15) and go to the newer, leaving j1 with 15. The
  // character cases show that joining two texts costs 2 more characters: 4999 + 4999 + 2 = 10000
  // still fits, 5000 + 4999 + 2 = 10001 does not.
  const Case cases[] = {
      {"20 events fit", {10, 10}, {0, 0}, {"normal", "normal"}, {"j0"}, 0},
      {"21 events do not", {10, 11}, {0, 0}, {"normal", "normal"}, {"j0", "j1"}, 0},
      {"the newest batch that fits", {15, 10, 5}, {0, 0, 0}, {"normal", "normal", "normal"}, {"j0", "j1"}, 15},
      {"10000 characters fit", {1, 1}, {4999, 4999}, {"normal", "normal"}, {"j0"}, 0},
      {"10001 do not", {1, 1}, {5000, 4999}, {"normal", "normal"}, {"j0", "j1"}, 0},
      {"priorities differ", {1, 1}, {0, 0}, {"normal", "urgent"}, {"j0", "j1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the ids j0, j1 and so on again, so the tables must be empty before it.
    exec("DELETE FROM jobs");
    exec("DELETE FROM events");
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const std::string id = "j" + std::to_string(i);
      Job job = add_job(id, "Alice", 1000 + static_cast<std::int64_t>(i) * 100, c.events[i],
                        c.chars[i] > 0 ? std::string(c.chars[i], 'x') : "");
      // add_job stores each job with normal priority; the case's own priority is set afterwards
      // and the job stored again.
      job.priority = c.priorities[i];
      store(job);
    }
    rebuild();
    EXPECT_EQ(job_ids(), c.remaining);
    // A last_events of 0 means the case makes no claim about it.
    if (c.last_events > 0) {
      EXPECT_EQ(stored(c.remaining.back()).event_ids.size(), c.last_events);
    }
  }
}

// Jobs "a" and "b" would merge as they are; each case spoils one condition on "b" alone. An expiry
// equal to kNow already counts as expired, and a single missing or foreign event is enough to keep
// the whole job out.
TEST_F(NotificationBatchesTest, JobsThatMayNotMergeAreLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(Job&)> change;  // before the job is stored
    std::function<void()> after;        // after
  };
  const Case cases[] = {
      {"handled", [](Job& j) { j.handled = true; }, nullptr},
      {"deleted", [](Job& j) { j.deleted = true; }, nullptr},
      {"archived", [](Job& j) { j.archived = true; }, nullptr},
      {"expired", [](Job& j) { j.expires_at = kNow; }, nullptr},
      {"another kind", [](Job& j) { j.kind = "speak"; }, nullptr},
      {"not waiting", [](Job& j) { j.status = "speaking"; }, nullptr},
      {"a missing event", [](Job& j) { j.event_ids.push_back("gone"); }, nullptr},
      {"a generic title", [this](Job& j) {
         add_event("generic", "微信", 1500);
         j.event_ids = {"generic"};
       },
       nullptr},
      {"another sender among its events", [this](Job& j) {
         add_event("other", "Bob", 1500);
         j.event_ids.push_back("other");
       },
       nullptr},
      {"an event of another source", [this](Job& j) {
         add_event("foreign", "Alice", 1500, "elsewhere");
         j.event_ids = {"foreign"};
       },
       nullptr},
      {"a handled event", [this](Job& j) {
         add_event("done", "Alice", 1500, "wx", true);
         j.event_ids = {"done"};
       },
       nullptr},
      {"played to completion", nullptr,
       [this] {
         exec("INSERT INTO playback_runs(run_id,job_id,executor_id,text_key,requested_at,completed_at) "
              "VALUES('r','b','b','t',0,1)");
       }},
      {"an unknown earlier playback", nullptr,
       [this] { exec("INSERT INTO playback_baselines(job_id,earlier_unknown) VALUES('b',1)"); }},
      {"a briefing original", nullptr,
       [this] {
         store(db_jobs::job_testing::make_job("brief", "queued"));
         exec("INSERT INTO briefing_members(briefing_job_id,original_job_id,episode_id,ordinal) "
              "VALUES('brief','b','e',0)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that refer to jobs are removed before the jobs themselves.
    exec("DELETE FROM briefing_members");
    exec("DELETE FROM playback_runs");
    exec("DELETE FROM playback_baselines");
    exec("DELETE FROM jobs");
    exec("DELETE FROM events");
    add_job("a", "Alice", 1000);
    Job b = add_job("b", "Alice", 2000);
    // The change has to be in the stored job, while the rows added by after refer to a job that
    // must exist by then.
    if (c.change) c.change(b);
    store(b);
    if (c.after) c.after();
    // Every source: a rebuild of one source resets its briefings first.
    auto done = rebuild_notification_batches_body(db(), std::nullopt, kNow);
    ASSERT_TRUE(done) << done.error().message();
    // The briefing case adds a third job, "brief", so the query asks for these two by name.
    EXPECT_EQ(rows("SELECT id FROM jobs WHERE id IN ('a','b') ORDER BY id"),
              (std::vector<std::string>{"a", "b"}));
    // Both ids being present is not enough: the text shows that "a" was not rebuilt either.
    EXPECT_EQ(stored("a").text, "summary a");
  }
}

// Where titles name no sender, only the senders the events store join
// jobs, in each form the sender may be stored in; a title alone, another
// sender or an unreadable store joins nothing.
TEST_F(NotificationBatchesTest, WhereTitlesNameNoSenderTheStoredSendersMerge) {
  add_source("app", "notification", "org.example.Chat");
  // Every event is titled "Alice", so a job can be joined or kept apart only by its conversation
  // id. The jobs are "failed", which shows that this status may be merged too.
  const auto add_app_job = [this](const std::string& id, const std::string& conversation, std::int64_t at) {
    domain::model::EventRecord event;
    event.id = "e" + id;
    event.source_id = "app";
    event.source_kind = "notification";
    event.title = "Alice";
    event.body = "body of " + id;
    event.conversation_id = conversation;
    event.priority = "normal";
    event.sensitivity = "normal";
    event.created_at = at;
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'app',?2,?3)", event.id, at,
                             json::to_text(event)));
    Job job = db_jobs::job_testing::make_job(id, "failed");
    job.kind = "event";
    job.source_id = "app";
    job.priority = "normal";
    job.created_at = at;
    job.original_text = "Alice: body";
    job.event_ids = {event.id};
    store(job);
  };
  add_app_job("a", R"({"notification_sender":"Alice"})", 1000);
  add_app_job("b", R"(["notification_sender","Alice"])", 2000);
  add_app_job("c", R"({"notification\u005fsender":"Alice"})", 3000);
  add_app_job("d", "", 4000);
  add_app_job("e", R"({"notification_sender":"Bob"})", 5000);
  // Cut-off JSON: the sender cannot be read, so the job stays by itself and the rebuild as a whole
  // still succeeds.
  add_app_job("f", R"({"notification_sender":)", 6000);
  // Three jobs that do not match lie between this one and "c", and it must still find the batch of
  // "a".
  add_app_job("g", R"({"notification_sender":"Alice"})", 7000);
  auto done = rebuild_notification_batches_body(db(), std::nullopt, kNow);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"a", "d", "e", "f"}));
  EXPECT_EQ(stored("a").event_ids, (std::vector<std::string>{"ea", "eb", "ec", "eg"}));
  EXPECT_EQ(stored("d").status, "failed");

  // Rebuilt again, nothing changes.
  const auto before = rows("SELECT id||' '||data FROM jobs ORDER BY id");
  // Run one millisecond later, so a job written again with a new time would differ from the text
  // saved above.
  done = rebuild_notification_batches_body(db(), std::nullopt, kNow + 1);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(rows("SELECT id||' '||data FROM jobs ORDER BY id"), before);
}

// No expiry means the job never expires, so one such job keeps the merged one from expiring.
// Otherwise the later time wins: kNow + 10 and kNow + 20 give kNow + 20 in either order. All times
// lie after kNow, as an expired job would not merge at all.
TEST_F(NotificationBatchesTest, TheMergedJobExpiresOnlyWhenBothDo) {
  struct Case {
    std::optional<std::int64_t> first, second, merged;
  };
  const Case cases[] = {
      {kNow + 10, kNow + 20, kNow + 20},
      {kNow + 20, kNow + 10, kNow + 20},
      {std::nullopt, kNow + 10, std::nullopt},
      {kNow + 10, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM jobs");
    exec("DELETE FROM events");
    Job a = add_job("a", "Alice", 1000);
    a.expires_at = c.first;
    store(a);
    Job b = add_job("b", "Alice", 2000);
    b.expires_at = c.second;
    store(b);
    rebuild();
    EXPECT_EQ(job_ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(stored("a").expires_at, c.merged);
  }
}

TEST_F(NotificationBatchesTest, ASourceIdWithoutARowFailsAndChangesNothing) {
  // Two jobs that would merge, so their both being left shows that the failure came before any
  // change.
  add_job("a", "Alice", 1000);
  add_job("b", "Alice", 2000);
  auto done = rebuild_notification_batches_body(db(), std::string("missing"), kNow);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Query returned no rows");
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"a", "b"}));
  // The marker that goes with naming a source is not written either when that source does not
  // exist.
  EXPECT_TRUE(rows("SELECT value FROM meta WHERE key='backlog_pending'").empty());
}

// A webhook source has no batches to build, but naming a source marks the backlog as pending
// whatever its kind.
TEST_F(NotificationBatchesTest, AnotherKindMergesNothingButMarksTheBacklog) {
  add_source("hook", "webhook", "");
  add_job("a", "Alice", 1000);
  auto done = rebuild_notification_batches_body(db(), std::string("hook"), kNow);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key='backlog_pending'"), (std::vector<std::string>{"true"}));
}

// The jobs merge just as they do for a named source, but without a name the backlog is not marked.
TEST_F(NotificationBatchesTest, WithoutASourceIdEveryNotificationSourceIsRebuilt) {
  add_job("a", "Alice", 1000);
  add_job("b", "Alice", 2000);
  auto done = rebuild_notification_batches_body(db(), std::nullopt, kNow);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(job_ids(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(rows("SELECT value FROM meta WHERE key='backlog_pending'").empty());
}

}  // namespace
}  // namespace vurn::storage::db_notifications
