/*
 * Checks how a job's list of event ids is resolved against the events and sources tables: which
 * events come back, in what order, and when a notification event counts as an orphan. The fixture
 * writes event rows directly and passes jobs that exist only in memory, so a result depends on the
 * id list and the rows each test inserts.
 */
#include "storage/stores/jobs/job_events.h"

#include "domain/json/record.h"
#include "support/service_connection_fixture.h"

#include <gtest/gtest.h>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::EventRecord;
using domain::model::Job;

class JobEventsTest : public db_fixture::ServiceConnectionTest {
 protected:
  void add_event(const std::string& id, std::int64_t created_at, const std::string& kind = "",
                 const std::string& source = "src") {
    EventRecord event;
    event.id = id;
    event.source_kind = kind;
    event.source_id = source;
    event.created_at = created_at;
    // Id, source and time go into the columns and the JSON alike, so the two never disagree about
    // an event.
    auto done = db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", id, source,
                             created_at, domain::json::to_text(event));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  std::vector<std::string> ids_of(std::vector<std::string> event_ids) {
    Job job;
    job.event_ids = std::move(event_ids);
    auto events = load_job_events(db(), job);
    EXPECT_TRUE(events.has_value());
    std::vector<std::string> out;
    for (const EventRecord& e : events.value_or(std::vector<EventRecord>{})) out.push_back(e.id);
    return out;
  }
};

TEST_F(JobEventsTest, EventsInTheOrderTheyHappened) {
  add_event("a", 1000);
  add_event("b", 2000);
  add_event("c", 1000);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_of({"b", "a"}), (Ids{"a", "b"}));
  EXPECT_EQ(ids_of({"c", "a"}), (Ids{"c", "a"}));  // equal times keep the list order
  // "gone" has no row and is skipped, while "a" named twice comes back twice; both copies, at
  // 1000, precede "b" at 2000.
  EXPECT_EQ(ids_of({"gone", "b", "a", "a"}), (Ids{"a", "a", "b"}));
  EXPECT_EQ(ids_of({}), Ids{});
}

TEST_F(JobEventsTest, OrphanNotificationEventsNeedTheirSourceGone) {
  exec("INSERT INTO sources(id,data) VALUES('chat','{}')");
  add_event("n", 1, "notification", "chat");
  // This source never gets a row, so the false below shows that a missing source does not count
  // for a mail event.
  add_event("m", 1, "mail", "gone-mail");
  Job job;
  EXPECT_EQ(has_orphan_notification_events(db(), job), Result<bool>(false));
  job.event_ids = {"m", "n", "missing"};
  EXPECT_EQ(has_orphan_notification_events(db(), job), Result<bool>(false));
  exec("DELETE FROM sources WHERE id='chat'");
  EXPECT_EQ(has_orphan_notification_events(db(), job), Result<bool>(true));
}

}  // namespace
}  // namespace vurn::storage::db_jobs
