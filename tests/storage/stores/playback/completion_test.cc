/*
 * Checks what complete_briefing does when playback of a job ends: an ordinary job, a replay, and a
 * briefing with its originals each take their own path. Jobs are stored in the state "playing",
 * completed at a given time, and read back to compare the saved fields. The boolean answer is
 * checked apart from the stored status, since false can go with a completed, a cancelled or an
 * untouched job.
 */
#include "storage/stores/playback/completion.h"

#include "domain/model/event_record.h"
#include "storage/stores/briefings/validation.h"
#include "storage/stores/content/content_fixture.h"
#include "storage/stores/playback/runs.h"
#include "support/db_tables_fixture.h"

#include <string>

namespace vurn::storage::db_playback {
namespace {

using db_content::content_testing::kNow;
using db_fixture::got;
using db_jobs::job_testing::make_job;
using domain::model::Job;

class CompletionTest : public db_content::content_testing::ContentStoreTest {
 protected:
  // Stores a playing job and, when run_id is not empty, the unfinished run it belongs to. The id
  // fills both job_id and executor_id, meaning that the job plays itself and not on behalf of
  // another.
  Job delivered(const std::string& id, const std::string& run_id) {
    Job job = make_job(id, "playing");
    job.playback_run_id = run_id;
    store(job);
    if (!run_id.empty()) {
      auto added = db().execute("INSERT INTO playback_runs VALUES(?1,?2,?2,?3,1,NULL,NULL)", run_id, id,
                                run_text_key(job.text));
      EXPECT_TRUE(added.has_value());
    }
    return job;
  }
  // A briefing "b" over waiting originals "o1" and "o2" of a summarising source.
  void briefing() {
    exec(R"(INSERT INTO sources(id,data) VALUES('src','{"id":"src","name":"S","kind":"local","enabled":true,)"
         R"("sensitivity":"normal","summary_enabled":true,"config":{},"created_at":0}'))");
    for (const char* id : {"e1", "e2"}) {
      domain::model::EventRecord event;
      event.id = id;
      event.source_id = "src";
      ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',0,?2)", id,
                               domain::json::to_text(event)));
    }
    Job b = make_job("b", "playing");
    b.kind = "briefing";
    b.event_ids = {"e1", "e2"};
    // The run is only named here. A test that needs its row inserts "b-run" itself.
    b.playback_run_id = "b-run";
    store(b);
    for (const char* id : {"o1", "o2"}) {
      Job original = make_job(id, "briefing_member");
      original.kind = "event";
      // Each original carries one of the briefing's two events, so changing e1 affects o1 alone.
      original.event_ids = {std::string(id) == "o1" ? "e1" : "e2"};
      store(original);
    }
    exec("INSERT INTO briefing_members VALUES('b','o1','episode',0),('b','o2','episode',1)");
  }
};

TEST_F(CompletionTest, ASpokenJobIsCompletedOnce) {
  delivered("j", "run");
  EXPECT_EQ(got(complete_briefing(db(), "j", kNow)), true);
  Job job = stored("j");
  EXPECT_EQ(job.status, "completed");
  EXPECT_EQ(job.delivery_mode, "audio");
  EXPECT_EQ(job.delivered_at, kNow);
  EXPECT_EQ(got(playback_history(db(), "j")).successes, 1u);
  const std::string before = data("j");
  // The later time would show up in the stored data if the second call wrote anything.
  EXPECT_EQ(got(complete_briefing(db(), "j", kNow + 5)), false);
  EXPECT_EQ(data("j"), before);

  // Without a run the job is still completed, but no delivery mode is recorded.
  delivered("no-run", "");
  EXPECT_EQ(got(complete_briefing(db(), "no-run", kNow)), true);
  EXPECT_EQ(stored("no-run").delivery_mode, std::nullopt);

  Job handled = delivered("handled", "handled-run");
  // A job already marked handled is left alone and stays "playing".
  handled.handled = true;
  store(handled);
  EXPECT_EQ(got(complete_briefing(db(), "handled", kNow)), false);
  EXPECT_EQ(stored("handled").status, "playing");
}

TEST_F(CompletionTest, AReplayAnswersFalseAndIsCancelledWhenItsOriginalChanged) {
  store(make_job("original", "completed"));
  // Both jobs come from make_job and so have the same text; the replay still matches its original
  // and is completed, though the answer is false.
  Job replay = delivered("replay", "");
  replay.replay_of = "original";
  store(replay);
  EXPECT_EQ(got(complete_briefing(db(), "replay", kNow)), false);
  EXPECT_EQ(stored("replay").status, "completed");

  Job again = make_job("replay-2", "playing");
  again.replay_of = "original";
  // The text now differs from the original's, so this replay ends as cancelled. The answer is
  // false in both cases, and only the stored status tells them apart.
  again.text = "an older text";
  store(again);
  EXPECT_EQ(got(complete_briefing(db(), "replay-2", kNow)), false);
  EXPECT_EQ(stored("replay-2").status, "cancelled");
}

TEST_F(CompletionTest, ABriefingCompletesItsOriginals) {
  briefing();
  ASSERT_TRUE(db().execute("INSERT INTO playback_runs VALUES('b-run','b','b','k',1,NULL,NULL)").has_value());
  EXPECT_EQ(got(complete_briefing(db(), "b", kNow)), true);
  EXPECT_EQ(stored("b").status, "completed");
  for (const char* id : {"o1", "o2"}) {
    SCOPED_TRACE(id);
    const Job original = stored(id);
    EXPECT_EQ(original.status, "completed");
    // Originals get "briefing" and a reason of their own, which sets them apart from a job that
    // was spoken by itself.
    EXPECT_EQ(original.delivery_mode, "briefing");
    EXPECT_EQ(original.delivered_at, kNow);
    EXPECT_EQ(original.wait_reason, kSpokenInBriefingReason);
  }
}

TEST_F(CompletionTest, AStaleBriefingIsResetNotCompleted) {
  briefing();
  // Changes one event after the briefing was put together. That is enough to make the whole
  // briefing stale, even though o2 and its event are as before.
  exec("UPDATE events SET data=json_set(data,'$.handled',1) WHERE id='e1'");
  EXPECT_EQ(got(complete_briefing(db(), "b", kNow)), false);
  const Job b = stored("b");
  EXPECT_EQ(b.status, "cancelled");
  EXPECT_EQ(b.wait_reason, db_briefings::kBriefingStaleReason);
  // The original leaves the briefing and waits for a summary again, without a trace of delivery,
  // so it can still be spoken later.
  EXPECT_EQ(stored("o1").status, "pending_summary");
  EXPECT_EQ(stored("o1").delivery_mode, std::nullopt);
}

}  // namespace
}  // namespace vurn::storage::db_playback
