/*
 * Checks, on a test database, how a review run leads to its summary job and how replays of that
 * summary are recorded. The fixture stores three runs and reads the scope key that the first two
 * share; each test then adds jobs and link rows by hand. Lookups go from a run id to a job id and
 * a status, and that status can come from the last replay instead of the summary job. The rows
 * build on one another within a test, so the order of its statements matters.
 */
#include "storage/stores/mail_review/lookups.h"

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail_review/history.h"
#include "storage/stores/mail_review/runs.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::storage::db_mail_review {
namespace {

class ReviewLookupsTest : public db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    // r1 and r2 differ only in id and created_at, so they fall into one scope; "other" starts a
    // year earlier and lies outside it. No member rows are written.
    for (const char* id : {"r1", "r2", "other"}) {
      domain::model::ReviewRun review;
      review.id = id;
      review.source_id = "mail";
      review.account = "acct";
      review.mailbox = "INBOX";
      review.uid_validity = 7;
      review.from = std::string(id) == "other" ? "2025-01-01" : "2026-01-01";
      review.state = "completed";
      review.created_at = std::string(id) == "r2" ? 2 : 1;
      // r2 is a twin of r1's scope, stored as an older store left it.
      exec("INSERT INTO mail_reviews VALUES('" + review.id + "','mail'," + std::to_string(review.created_at) +
           ",'" + domain::json::to_text(review) + "')");
    }
    // Reads the stored run r1, so it has to come after the inserts. Tests take the key from here
    // instead of spelling it out.
    scope_ = *run(review_scope(db(), "r1"));
  }
  void job(const std::string& id, const std::string& status, const std::string& kind = "mail_review",
           std::vector<std::string> events = {}) {
    domain::model::Job j = vurn::testing::test_job(id, status, kind);
    j.event_ids = std::move(events);
    auto body = [j](sqlite::Connection& c) { return db_jobs::save_job(c, j); };
    ASSERT_TRUE(on_db(std::move(body)));
  }
  // Folds the three outcomes into one string: a failed lookup gives "error: ...", a run without a
  // summary gives "none", and a hit gives "job|status", such as "summary|queued".
  std::string found(const std::string& run_id) {
    auto got = run(find_review_summary_job(db(), run_id));
    if (!got) return "error: " + got.error().message();
    return *got ? (*got)->job_id + "|" + (*got)->status : "none";
  }
  std::string scope_;
};

TEST_F(ReviewLookupsTest, SummaryJobOfARunAndItsScope) {
  EXPECT_EQ(found("r1"), "none");
  auto not_ready = run(review_summary_for_replay(db(), "r1"));
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().message(), kSummaryNotReadyText);
  // An unknown run is a failed lookup, unlike a known run without a summary, which succeeds with
  // an empty result.
  EXPECT_FALSE(run(find_review_summary_job(db(), "unknown")));

  job("summary", "queued");
  // The same job is linked in three ways: r1 by its own delivery row, r2 by an alias row and the
  // shared scope by its key.
  exec("INSERT INTO mail_review_delivery(run_id,job_id) VALUES('r1','summary');"
       "INSERT INTO mail_review_delivery_alias VALUES('r2','summary');"
       "INSERT INTO mail_review_scope_delivery(scope_key,job_id) VALUES('" + scope_ + "','summary')");
  for (const char* id : {"r1", "r2"}) {
    EXPECT_EQ(*run(review_delivery_job_id(db(), id)), std::optional<std::string>("summary")) << id;
    EXPECT_EQ(found(id), "summary|queued") << id;
  }
  EXPECT_EQ(*run(review_delivery_job_id(db(), "other")), std::nullopt);
  // Asked through r2, the source still carries the scope key that was read from r1, which shows
  // that the twins resolve to one scope.
  auto source = run(review_summary_for_replay(db(), "r2"));
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ(source->job_id + "|" + source->scope_key, "summary|" + scope_);

  // The scope row lost: the run's own job and its status.
  exec("DELETE FROM mail_review_scope_delivery");
  EXPECT_EQ(found("r1"), "summary|queued");
}

TEST_F(ReviewLookupsTest, ReplaysAreRecordedOncePerRequest) {
  job("summary", "queued");
  // Only the scope row exists here, with no delivery or alias row, so found("r1") has to go
  // through the scope key.
  exec("INSERT INTO mail_review_scope_delivery(scope_key,job_id) VALUES('" + scope_ + "','summary')");
  EXPECT_EQ(*run(find_review_replay(db(), "r1", "req")), std::nullopt);
  job("replay-1", "completed", "speak");
  ASSERT_TRUE(run(record_review_replay(db(), "r1", "req", "replay-1", scope_)));
  // The id stays that of the summary, but the status is now that of replay-1. The summary itself
  // is still "queued", so the two sources can be told apart.
  EXPECT_EQ(found("r1"), "summary|completed");
  // The same request again, with another job: the request keeps replay-1 as its answer, while the
  // scope row moves on to replay-2. No job named replay-2 was saved, hence "cleared" further down.
  ASSERT_TRUE(run(record_review_replay(db(), "r1", "req", "replay-2", scope_)));
  EXPECT_EQ(*run(find_review_replay(db(), "r1", "req")), std::optional<std::string>("replay-1"));
  EXPECT_EQ(*run(find_review_replay(db(), "r1", "another")), std::nullopt);
  EXPECT_EQ(query<std::string>("SELECT last_replay_job FROM mail_review_scope_delivery"), "replay-2");
  // The job heard now no longer exists.
  EXPECT_EQ(found("r1"), "summary|cleared");
  // A replay into a scope without a row records the request only.
  ASSERT_TRUE(run(record_review_replay(db(), "other", "req", "replay-3", "no-scope")));
  EXPECT_EQ(*run(find_review_replay(db(), "other", "req")), std::optional<std::string>("replay-3"));
}

TEST_F(ReviewLookupsTest, AHeardJobWhoseMailsAreAllHiddenIsFiltered) {
  domain::model::EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  event.source_kind = "mail";
  event.mail_identity = "mail-key";
  event.title = "t";
  event.body = "b";
  event.priority = "normal";
  event.sensitivity = "normal";
  // Ties the event to a hidden mail: the event's mail_identity, the ledger key and the visibility
  // key are all "mail-key".
  exec("INSERT INTO events(id,source_id,created_at,data) VALUES('e1','src',0,'" + domain::json::to_text(event) +
       "');INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid) VALUES('mail-key','a','INBOX',1,1);"
       "INSERT INTO mail_visibility VALUES('mail-key','promotion')");
  job("summary", "queued");
  job("heard", "queued", "event", {"e1"});
  // "heard" is entered as the last replay. Both jobs are stored as "queued", so "filtered" can
  // only come from the visibility of the mails behind the heard job's events.
  exec("INSERT INTO mail_review_scope_delivery(scope_key,job_id,last_replay_job) VALUES('" + scope_ +
       "','summary','heard')");
  EXPECT_EQ(found("r1"), "summary|filtered");
}

}  // namespace
}  // namespace vurn::storage::db_mail_review
