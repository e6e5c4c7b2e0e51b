/*
 * Checks the reads of stored agent activity: the recent list, the checks, the counts over a span
 * of time and the events of stored jobs. Tests write activity rows by plain SQL instead of through
 * the recording code, so age, pending and dismissed can be combined freely. Two tests hold the
 * recent list against a reference query over the whole table, so a change to the list must keep
 * both its choice of rows and their order.
 */
#include "storage/stores/agents/activity_reads.h"

#include "domain/json/record.h"
#include "domain/model/agent.h"
#include "platform/clock/wall_clock.h"
#include "storage/sqlite/text_rows.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vurn::storage::db_agents {
namespace {

namespace json = domain::json;
using domain::agent::Client;
using domain::agent::Kind;

constexpr std::int64_t kDay = 86'400'000;

class ActivityReadsTest : public db_fixture::ServiceDbTest {
 protected:
  // now_ is read once per test, so row ages are measured from one instant. The list takes no time
  // argument, so a row placed close to the one-day edge could land on either side of it.
  void SetUp() override {
    ServiceDbTest::SetUp();
    now_ = platform::unix_now_ms();
  }
  // Session and time go into columns and into the stored JSON from the same arguments, so the two
  // copies agree. A failed insert ends just this helper: the ASSERT returns from add, and the
  // calling test runs on with the failure recorded.
  void add(const std::string& id, const std::string& session, Kind kind, std::int64_t occurred_at, bool pending,
           Client client = Client::claude, bool dismissed = false, std::optional<std::string> job = {}) {
    domain::model::Signal signal;
    signal.client = client;
    signal.kind = kind;
    signal.project = "proj";
    signal.project_id = "p1";
    signal.session = session;
    signal.event_id = id;
    signal.occurred_at = occurred_at;
    auto done = on_db([=](sqlite::Connection& c) {
      return c.execute(
          "INSERT INTO agent_activity(id,session,occurred_at,pending,closed,dismissed,job_id,data,fingerprint) "
          "VALUES(?1,?2,?3,?4,0,?5,?6,?7,'f')",
          id, session, occurred_at, pending ? 1 : 0, dismissed ? 1 : 0, job, json::to_text(signal));
    });
    ASSERT_TRUE(done) << done.error().message();
  }
  std::vector<std::string> ids(const std::vector<json::Value>& rows) {
    std::vector<std::string> out;
    for (const json::Value& row : rows) out.push_back(row.find("id")->as_string());
    return out;
  }
  AgentActivityList listed() {
    auto list = run(list_agent_activity(db()));
    EXPECT_TRUE(list) << list.error().message();
    return list.value_or(AgentActivityList{});
  }
  std::int64_t now_ = 0;
};

TEST_F(ActivityReadsTest, NoActivityGivesEmptyLists) {
  AgentActivityList list = listed();
  EXPECT_TRUE(list.recent.empty());
  EXPECT_TRUE(list.checks.empty());
  auto counts = run(agent_activity_counts(db(), 0, now_));
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(ActivityReadsTest, RecentListKeepsPendingRowsAndTheLatestOfEachSession) {
  // Both are three days old: the pending one must stay in the list, the finished one falls out of
  // the one-day window.
  add("old-permission", "sess-old-1", Kind::permission, now_ - 3 * kDay, true);
  add("old-finished", "sess-old-2", Kind::finished, now_ - 3 * kDay, false);
  add("early", "sess-two-rows", Kind::started, now_ - 2000, false, Client::codex);
  add("late", "sess-two-rows", Kind::finished, now_ - 1000, false, Client::codex);
  // Dismissed, so it is kept out of the recent list, yet it still serves as the latest check of
  // its client.
  add("quiet", "sess-dismissed-tail", Kind::finished, now_ - 500, false, Client::cursor, true);
  add("probe", "sess-test", Kind::test, now_ - 100, false, Client::mcp);
  domain::model::Job job = vurn::testing::test_job("job-1");
  job.error = "broken";
  job.delivery_mode = "audio";
  job.wait_reason = "waiting";
  ASSERT_TRUE(on_db([job](sqlite::Connection& c) { return db_jobs::save_job(c, job); }));
  add("with-job", "sess-with-job-long-id", Kind::input, now_ - 50, true, Client::claude, false, "job-1");

  AgentActivityList list = listed();
  // Pending rows lead, newest first (50 ms and three days ago), then the others (100 ms and 1000
  // ms ago). The early row gives way to late, which is newer in the same session.
  EXPECT_EQ(ids(list.recent), (std::vector<std::string>{"with-job", "old-permission", "probe", "late"}));
  const json::Object& row = list.recent[0].as_object();
  EXPECT_EQ(row.begin()->first, "can_focus");
  EXPECT_EQ(row.rbegin()->first, "wait_reason");
  // The session is cut to its first eight characters, and the job's error text becomes a plain
  // true.
  EXPECT_EQ(json::to_text(list.recent[0]),
            R"({"can_focus":false,"client":"claude","delivery_mode":"audio","error":true,"id":"with-job",)"
            R"("job_id":"job-1","kind":"input","occurred_at":)" +
                std::to_string(now_ - 50) +
                R"(,"pending":true,"project":"proj","project_id":"p1","session":"sess-wit","status":"queued",)"
                R"("wait_reason":"waiting"})");
  // Check entries in key order: test, then each client's latest row.
  EXPECT_EQ(ids(list.checks), (std::vector<std::string>{"probe", "with-job", "late", "quiet"}));

  // The test event and the dismissed row never count; both ends are inside.
  auto counts = run(agent_activity_counts(db(), now_ - 3 * kDay, now_ - 50));
  ASSERT_TRUE(counts);
  // The five are old-permission, old-finished, early, late and with-job; of these, old-permission
  // and with-job are pending.
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{5, 2}));
}

TEST_F(ActivityReadsTest, PendingRowsComeFirstAndTheListStopsAtOneHundred) {
  // 80 sessions within the window and 30 older pending rows make 110 candidates. The pending ones
  // take 30 places, which leaves 70 for recent-0 to recent-69.
  for (int i = 0; i < 80; ++i) add("recent-" + std::to_string(i), "s-" + std::to_string(i), Kind::finished, now_ - i, false);
  for (int i = 0; i < 30; ++i) {
    add("pending-" + std::to_string(i), "p-" + std::to_string(i), Kind::permission, now_ - 5 * kDay - i, true);
  }
  std::vector<std::string> recent = ids(listed().recent);
  ASSERT_EQ(recent.size(), 100u);
  EXPECT_EQ(recent.front(), "pending-0");
  EXPECT_EQ(recent[29], "pending-29");
  EXPECT_EQ(recent.back(), "recent-69");
}

// The list as it was read before its candidates came from the index: every
// row ever recorded, filtered.
constexpr const char* kEveryRow =
    "SELECT a.id FROM agent_activity a LEFT JOIN jobs j ON j.id=a.job_id WHERE "
    "COALESCE(json_extract(j.data,'$.deleted'),0)=0 AND a.dismissed=0 AND (a.pending=1 OR (a.occurred_at>=?1 AND "
    "a.rowid=(SELECT b.rowid FROM agent_activity b WHERE b.session=a.session ORDER BY b.occurred_at DESC,b.rowid "
    "DESC LIMIT 1))) ORDER BY a.pending DESC,a.occurred_at DESC,a.rowid DESC LIMIT 100";

TEST_F(ActivityReadsTest, TheRecentListIsTheOneReadOverEveryRow) {
  // A fixed seed repeats the same number sequence on each run. Rows stay in the table between
  // rounds, so the last round compares lists over 240 rows, with sessions reaching across rounds.
  std::mt19937 random(7);
  for (int job = 0; job < 20; ++job) {
    domain::model::Job stored = vurn::testing::test_job("job-" + std::to_string(job));
    // Jobs 0, 3, 6 and so on to 18 are deleted; activity tied to them must vanish from the list
    // even while pending.
    stored.deleted = job % 3 == 0;
    ASSERT_TRUE(on_db([stored](sqlite::Connection& c) { return db_jobs::save_job(c, stored); }));
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::int64_t ago = 0;
    for (int i = 0; i < 60; ++i) {
      // Times stay a minute or more from the window's edge, so the test's and the read's clocks agree;
      // every third row has the time of the one before it.
      if (i % 3 != 2) {
        ago = random() % 2 == 0 ? static_cast<std::int64_t>(random() % (kDay - 60'000))
                                : kDay + 60'000 + static_cast<std::int64_t>(random() % (3 * kDay));
      }
      std::optional<std::string> job;
      if (random() % 3 == 0) job = "job-" + std::to_string(random() % 20);
      // 25 sessions for 60 rows a round make sessions collide, so picking the latest row of a
      // session matters. That latest row may itself be dismissed, and then no older row of the
      // session steps in for it unless it is pending.
      add("r" + std::to_string(round) + "-" + std::to_string(i), "s-" + std::to_string(random() % 25),
          Kind::finished, now_ - ago, random() % 4 == 0, Client::claude, random() % 5 == 0, job);
    }
    auto expected = on_db([&](sqlite::Connection& c) {
      return sqlite::query_texts(c, kEveryRow, platform::unix_now_ms() - kDay);
    });
    ASSERT_TRUE(expected) << expected.error().message();
    EXPECT_EQ(ids(listed().recent), *expected);
  }
}

// Pending rows and sessions of the window beyond a hundred each, and both
// together beyond a hundred: the same list as the read over every row.
TEST_F(ActivityReadsTest, EachPartOfTheRecentListStopsAtOneHundred) {
  struct Case {
    int pending;
    int sessions;
  };
  // Never reset, so ids and sessions stay unique over all cases and each row is the latest of its
  // own session.
  int made = 0;
  for (const Case& c : {Case{0, 120}, Case{120, 0}, Case{60, 60}, Case{120, 120}}) {
    SCOPED_TRACE(std::to_string(c.pending) + " pending, " + std::to_string(c.sessions) + " sessions");
    ASSERT_TRUE(on_db([](sqlite::Connection& conn) { return conn.execute_batch("DELETE FROM agent_activity"); }));
    for (int i = 0; i < c.pending; ++i, ++made) {
      // i % 7 spreads the rows over seven times, so many tie. With 120 rows the first five times
      // hold 18 + 4 * 17 = 86, and the limit of 100 cuts through the sixth, where the rowid
      // decides which 14 of its 17 stay.
      add("p" + std::to_string(made), "ps-" + std::to_string(made), Kind::permission, now_ - 5 * kDay - i % 7, true);
    }
    for (int i = 0; i < c.sessions; ++i, ++made) {
      add("w" + std::to_string(made), "ws-" + std::to_string(made), Kind::finished, now_ - 60'000 - i % 7, false);
    }
    auto expected =
        on_db([&](sqlite::Connection& conn) { return sqlite::query_texts(conn, kEveryRow, now_ - kDay); });
    ASSERT_TRUE(expected) << expected.error().message();
    ASSERT_EQ(expected->size(), static_cast<std::size_t>(std::min(100, c.pending + c.sessions)));
    EXPECT_EQ(ids(listed().recent), *expected);
  }
}

TEST_F(ActivityReadsTest, SnapshotEventsAreTheEventsOfJobsNotDeleted) {
  auto event = [](std::string id, std::int64_t at) {
    domain::model::EventRecord e;
    e.id = std::move(id);
    e.source_id = "src";
    e.created_at = at;
    e.priority = e.sensitivity = "normal";
    return e;
  };
  domain::model::Job live = vurn::testing::test_job("live");
  live.event_ids = {"shared", "a"};
  domain::model::Job archived = vurn::testing::test_job("archived");
  archived.archived = true;
  archived.event_ids = {"shared", "b"};
  domain::model::Job deleted = vurn::testing::test_job("deleted");
  deleted.deleted = true;
  deleted.event_ids = {"c", "shared"};
  auto stored = on_db([&](sqlite::Connection& c) -> Result<void> {
    for (const auto& e : {event("shared", 2), event("a", 1), event("b", 3), event("c", 4), event("loose", 5)}) {
      auto inserted = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", e.id,
                                e.source_id, e.created_at, json::to_text(e));
      if (!inserted) return std::unexpected(inserted.error());
    }
    for (const auto& j : {live, archived, deleted}) {
      if (auto ok = db_jobs::save_job(c, j); !ok) return ok;
    }
    return {};
  });
  ASSERT_TRUE(stored) << stored.error().message();
  auto events = run(db_jobs::snapshot_events(db()));
  ASSERT_TRUE(events) << events.error().message();
  std::vector<std::string> got;
  for (const auto& e : *events) got.push_back(e.id);
  // Newest first: b at 3, shared at 2, a at 1, with shared given once although two of these jobs
  // hold it. c belongs to the deleted job alone and loose to no job, so both are left out although
  // they are newer.
  EXPECT_EQ(got, (std::vector<std::string>{"b", "shared", "a"}));
}

}  // namespace
}  // namespace vurn::storage::db_agents
