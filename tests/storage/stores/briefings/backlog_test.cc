#include "storage/stores/briefings/backlog.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/stores/jobs/job_fixture.h"

#include <string>
#include <vector>

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
namespace json = domain::json;

constexpr std::int64_t kNow = 1781524800000;

class BacklogBriefingTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  void SetUp() override {
    JobStoreTest::SetUp();
    exec(R"(INSERT INTO sources(id,data) VALUES('src','{"id":"src","name":"S","kind":"local","enabled":true,)"
         R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}'))");
  }
  void mark() { exec("INSERT INTO meta VALUES('backlog_pending','true'),('backlog_episode','ep')"); }
  // A waiting event job with `events` event ids "<id>-0" ...
  Job backlog_job(const std::string& id, std::size_t events, std::int64_t created, const char* status = "pending_summary") {
    Job job = db_jobs::job_testing::make_job(id, status);
    job.kind = "event";
    job.source_name = "S";
    job.original_text = "text " + id;
    job.created_at = created;
    for (std::size_t i = 0; i < events; ++i) job.event_ids.push_back(id + "-" + std::to_string(i));
    return job;
  }
  Result<std::vector<Job>> build() { return build_return_briefings(db(), "zh", kNow); }
  std::vector<std::string> members(const std::string& briefing) {
    std::vector<std::string> out;
    for (const std::string& row : texts("SELECT original_job_id||':'||episode_id||':'||ordinal FROM "
                                        "briefing_members WHERE briefing_job_id='" + briefing + "'")) {
      out.push_back(row);
    }
    return out;
  }
  std::size_t marker_rows() { return texts("SELECT key FROM meta WHERE key LIKE 'backlog_%'").size(); }
};

TEST_F(BacklogBriefingTest, WithoutTheExactMarkerNothingChanges) {
  store(backlog_job("a", 1, 1));
  const std::string before = data("a");
  for (const char* value : {"True", " true", "1"}) {
    SCOPED_TRACE(value);
    exec(std::string("INSERT OR REPLACE INTO meta VALUES('backlog_pending','") + value + "')");
    auto built = build();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_TRUE(built->empty());
    EXPECT_EQ(data("a"), before);
  }
}

TEST_F(BacklogBriefingTest, MessagesAreGroupedByFiftyAndTheMarkerCleared) {
  mark();
  store(backlog_job("a", 30, 1));
  Job urgent = backlog_job("b", 25, 2);
  urgent.priority = "urgent";
  store(urgent);
  store(backlog_job("c", 20, 3));
  store(backlog_job("full", 50, 4));
  store(backlog_job("none", 0, 5));
  store(backlog_job("big", 51, 6));
  Job expired = backlog_job("old", 1, 7);
  expired.expires_at = kNow;
  expired.wait_reason = "w";
  store(expired);
  Job tried = backlog_job("tried", 1, 8);
  tried.summary_retry.failure_kind = "timeout";
  store(tried);
  Job orphan = backlog_job("orphan", 1, 9);
  orphan.source_id = "gone";
  store(orphan);
  const std::string orphan_before = data("orphan");

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 3u);
  const Job& first = (*built)[0];
  EXPECT_EQ(first.title, "返回简报 · 30 条消息");
  EXPECT_EQ(first.priority, "normal");
  EXPECT_EQ(first.created_at, kNow);
  EXPECT_EQ(first.original_text, "S：text a");
  EXPECT_EQ(first.status, "pending_summary");
  EXPECT_EQ(first.wait_reason, "等待整理积累的消息");
  EXPECT_EQ(members(first.id), (std::vector<std::string>{"a:ep:0"}));
  const Job& second = (*built)[1];
  EXPECT_EQ(second.title, "返回简报 · 45 条消息");
  EXPECT_EQ(second.priority, "urgent");
  EXPECT_EQ(second.created_at, kNow + 1);
  EXPECT_EQ(second.original_text, "S：text b\n\nS：text c");
  EXPECT_EQ(second.event_ids.size(), 45u);
  EXPECT_EQ(members(second.id), (std::vector<std::string>{"b:ep:0", "c:ep:1"}));
  EXPECT_EQ(members((*built)[2].id), (std::vector<std::string>{"full:ep:0"}));
  EXPECT_EQ(stored(first.id).title, first.title);

  EXPECT_EQ(stored("a").status, "briefing_member");
  EXPECT_EQ(stored("a").wait_reason, "已纳入返回简报");
  EXPECT_EQ(stored("a").updated_at, kNow);
  for (const char* id : {"none", "big"}) {
    EXPECT_EQ(stored(id).status, "failed") << id;
    EXPECT_EQ(stored(id).error, "原消息批次大小无效，无法生成简报；原文已保留") << id;
  }
  EXPECT_EQ(stored("old").status, "expired");
  EXPECT_EQ(stored("old").wait_reason, std::nullopt);
  EXPECT_EQ(stored("tried").status, "pending_summary");
  EXPECT_EQ(data("orphan"), orphan_before);
  EXPECT_EQ(marker_rows(), 0u);

  // The next episode finds nothing to do until the backlog is marked again.
  built = build();
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->empty());
}

TEST_F(BacklogBriefingTest, AMarkerWithoutJobsIsCleared) {
  mark();
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_TRUE(built->empty());
  EXPECT_EQ(marker_rows(), 0u);
}

TEST_F(BacklogBriefingTest, SummarisedJobsAreToldInTheOrderTheirEventsArrived) {
  mark();
  // Job "a" was made first, but the event of "b" arrived first.
  for (auto [id, at, body] : {std::tuple{"a-0", 20, "later"}, std::tuple{"b-0", 10, "earlier"}}) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = "src";
    event.body = body;
    event.created_at = at;
    ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',?2,?3)", id, at,
                             json::to_text(event)));
  }
  Job a = backlog_job("a", 1, 1, "queued");
  a.summary_retry.attempts = 1;
  store(a);
  store(backlog_job("b", 1, 2, "queued"));

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_EQ(built->size(), 1u);
  const Job& briefing = built->front();
  EXPECT_EQ(briefing.summary_mode, "timeline");
  EXPECT_EQ(briefing.created_at, 2);
  EXPECT_EQ(briefing.event_ids, (std::vector<std::string>{"b-0", "a-0"}));
  EXPECT_EQ(briefing.original_text, "earlier\n\nlater");
  EXPECT_EQ(members(briefing.id), (std::vector<std::string>{"a:timeline:ep:1", "b:timeline:ep:0"}));
  EXPECT_EQ(stored("b").status, "queued");
  EXPECT_EQ(stored("b").ready_at, kNow);
  EXPECT_EQ(stored("a").ready_at, 200);  // a summary was tried: its time stays
  EXPECT_EQ(stored("a").merge_until, kNow);
  EXPECT_EQ(stored("a").wait_reason, "已纳入返回简报");
}

}  // namespace
}  // namespace vurn::storage::db_briefings
