/*
 * Checks how a finished job is replayed: create_replay makes a second job that speaks the
 * original's text while its playback run is booked under the original. A pending replay is reused
 * as long as it still matches, and replay_source_job decides at playback time whether it may be
 * heard. Most tests pass the time in and work on the tables directly; the last one goes through
 * the database service, using the overloads without a time.
 */
#include "storage/stores/playback/replays.h"

#include "domain/model/event_record.h"
#include "storage/stores/content/content_fixture.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/playback/runs.h"
#include "support/db_tables_fixture.h"
#include "support/service_db_fixture.h"

#include <functional>
#include <string>

namespace vurn::storage::db_playback {
namespace {

using db_content::content_testing::kNow;
using db_fixture::got;
using db_jobs::job_testing::make_job;
using domain::model::Job;

// The fields are set away from their defaults on purpose, such as 4 successes, an expiry and a
// speech position of 1, so a test can tell what a replay copies from what it starts afresh.
Job original_job() {
  Job job = make_job("original", "completed");
  job.kind = "event";
  job.output_language = "zh";
  job.speech = {"plan-1", "text-1", {{"hello", "k0", false}}, 1, 3};
  job.playback_history.successes = 4;
  job.expires_at = kNow + 1;
  job.delivery_mode = "audio";
  return job;
}

class ReplaysTest : public db_content::content_testing::ContentStoreTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, since the rows below are written through the database it
    // prepares.
    ContentStoreTest::SetUp();
    store(original_job());
    // Gives tests an existing operation to which the replay's resources can be attached.
    exec("INSERT INTO control_operations VALUES('op-1','owner','key','jobs.replay','f','running',1,1)");
  }
  Job replay(std::int64_t now = kNow, std::optional<std::string> operation = std::nullopt) {
    auto made = create_replay(db(), "original", operation, now);
    // A failure is reported without ending the test, which then goes on with a blank job.
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
    return made.value_or(Job{});
  }
  // A multiset ignores the order of the rows but still shows duplicates.
  std::multiset<std::string> resources() {
    return texts("SELECT operation_id||' '||kind||' '||resource_id||' '||relation FROM operation_resources");
  }
  // Two layers are unwrapped: the query may fail, which fails the test, and the column may be
  // NULL, which comes back as nullopt and means the run is not finished.
  std::optional<std::int64_t> finished_at(const std::string& run_id) {
    auto value = db().query_row<std::optional<std::int64_t>>("SELECT finished_at FROM playback_runs WHERE run_id=?1",
                                                            run_id);
    EXPECT_TRUE(value.has_value());
    return value.value_or(std::nullopt);
  }
};

TEST_F(ReplaysTest, ANewReplayCopiesTheOriginalUnderItsHistory) {
  const Job made = replay(kNow, std::string("op-1"));
  EXPECT_EQ(made.id.size(), 36u);
  EXPECT_EQ(made.replay_of, "original");
  EXPECT_EQ(made.source_id, "local-ui");
  // The original is an "event" from elsewhere; its replay is always an ordinary spoken job of the
  // local source.
  EXPECT_EQ(made.kind, "speak");
  EXPECT_EQ(made.status, "queued");
  EXPECT_EQ(made.text, "hello");
  EXPECT_EQ(made.output_language, "zh");
  EXPECT_EQ(made.created_at, kNow);
  EXPECT_EQ(made.ready_at, kNow);
  EXPECT_EQ(made.expires_at, std::nullopt);
  EXPECT_EQ(made.delivery_mode, std::nullopt);
  EXPECT_EQ(made.playback_history, domain::model::PlaybackHistory{});
  EXPECT_EQ(made.content.translation_state, "not_needed");
  // The two speech keys are carried over, while the parts, the position and the welcome token
  // start empty.
  EXPECT_EQ(made.speech.key, "plan-1");
  EXPECT_EQ(made.speech.text_key, "text-1");
  EXPECT_TRUE(made.speech.parts.empty());
  EXPECT_EQ(made.speech.next, 0u);
  EXPECT_EQ(made.speech.welcome_token, std::nullopt);
  EXPECT_EQ(stored(made.id), made);
  // The run has the original as job_id and the replay as executor_id. This is what puts the
  // playback into the original's history.
  EXPECT_EQ(texts("SELECT run_id||job_id||executor_id||text_key||requested_at FROM playback_runs"),
            std::multiset<std::string>{made.playback_run_id + "original" + made.id + run_text_key("hello") +
                                       std::to_string(kNow)});
  EXPECT_EQ(resources(), (std::multiset<std::string>{"op-1 job " + made.id + " created",
                                                     "op-1 playback_run " + made.playback_run_id + " created"}));
}

TEST_F(ReplaysTest, ReplayingTwiceReusesThePendingReplay) {
  const Job first = replay(kNow);
  // Only the second call names an operation. It did not create the replay, so both resources are
  // recorded as "result", where a new replay has "created".
  const Job second = replay(kNow + 10, std::string("op-1"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.playback_run_id, first.playback_run_id);
  EXPECT_EQ(second.status, "queued");
  // The job keeps its id and run, but its ready time moves to that of the latest request.
  EXPECT_EQ(second.ready_at, kNow + 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playback_runs"), 1);
  EXPECT_EQ(resources(), (std::multiset<std::string>{"op-1 job " + first.id + " result",
                                                     "op-1 playback_run " + first.playback_run_id + " result"}));
}

TEST_F(ReplaysTest, APendingReplayIsQueuedAgainByItsState) {
  struct Case {
    const char* status;
    std::uint64_t next;  // of 2 parts
    const char* status_after;
    std::uint64_t next_after;
    bool run_reopened;
  };
  // Playing and paused replays carry on untouched. Skipped or cancelled at 2 of 2 parts means all
  // was spoken, so the position returns to 0 and the run is reopened; skipped at 1 resumes there
  // with the run as it was. A failed replay is queued without moving, even at 2.
  for (const Case& c : {Case{"playing", 1, "playing", 1, false}, Case{"paused", 2, "paused", 2, false},
                        Case{"skipped", 2, "queued", 0, true}, Case{"cancelled", 2, "queued", 0, true},
                        Case{"skipped", 1, "queued", 1, false}, Case{"failed", 2, "queued", 2, false}}) {
    SCOPED_TRACE(std::string(c.status) + " at " + std::to_string(c.next));
    // Removes the replay of the previous case, so that the next call creates a new one. The
    // original has no replay_of and stays.
    exec("DELETE FROM jobs WHERE json_extract(data,'$.replay_of') IS NOT NULL");
    Job pending = replay(kNow);
    pending.status = c.status;
    pending.error = "old error";
    pending.speech.parts = {{"a", "ka", false}, {"b", "kb", false}};
    pending.speech.next = c.next;
    pending.content.reading.state = "ready";
    store(pending);
    // Marks the runs as finished at 5, a value the check below can recognise: it survives unless
    // the run was reopened, which clears it.
    exec("UPDATE playback_runs SET finished_at=5");
    const Job again = replay(kNow + 10);
    EXPECT_EQ(again.id, pending.id);
    EXPECT_EQ(again.status, c.status_after);
    EXPECT_EQ(again.speech.next, c.next_after);
    // The reading is cleared in all six cases, also where the status stays the same.
    EXPECT_EQ(again.content.reading, domain::model::Reading{});
    EXPECT_EQ(finished_at(again.playback_run_id), c.run_reopened ? std::nullopt : std::optional<std::int64_t>(5));
  }
}

TEST_F(ReplaysTest, AnEditedOriginalGetsANewReplayAndTheOldOneIsHidden) {
  const Job old = replay(kNow);
  Job original = stored("original");
  // A pending replay is reused only while its text is still the original's, so this edit forces a
  // new job with a run of its own.
  original.text = "edited";
  store(original);
  const Job fresh = replay(kNow + 10);
  EXPECT_NE(fresh.id, old.id);
  EXPECT_NE(fresh.playback_run_id, old.playback_run_id);
  EXPECT_EQ(fresh.text, "edited");
  EXPECT_EQ(stored(old.id).status, "cancelled");
  EXPECT_TRUE(stored(old.id).deleted);
  // The hidden replay's run is kept, so the history holds both.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playback_runs"), 2);

  // A completed replay is never reused.
  Job done = stored(fresh.id);
  done.status = "completed";
  store(done);
  EXPECT_NE(replay(kNow + 20).id, fresh.id);
}

TEST_F(ReplaysTest, SomeJobsCannotBeReplayed) {
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
    const char* text;
  };
  // The blank text includes U+3000, the ideographic space, so the check has to know more than
  // ASCII whitespace. The other two cases have text but are refused with the same message.
  for (const Case& c : {Case{"blank text", [](Job& j) { j.text = " \t\u3000 "; }, kNotReplayableText},
                        Case{"a replay", [](Job& j) { j.replay_of = "other"; }, kNotReplayableText},
                        Case{"deleted", [](Job& j) { j.deleted = true; }, kNotReplayableText}}) {
    SCOPED_TRACE(c.name);
    // Starts again from the unchanged original and overwrites the stored one, so that the cases do
    // not add up.
    Job job = original_job();
    c.change(job);
    store(job);
    auto refused = create_replay(db(), "original", std::string("op-1"), kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.text);
  }
  auto unknown = create_replay(db(), "nobody", std::nullopt, kNow);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "任务不存在");

  // A sender-only source speaks only its announcement, never the stored text.
  add_sender_only_source("chat");
  Job job = original_job();
  job.source_id = "chat";
  store(job);
  auto sender_only = create_replay(db(), "original", std::string("op-1"), kNow);
  ASSERT_FALSE(sender_only.has_value());
  EXPECT_EQ(sender_only.error().message(), kSenderOnlyReplayText);
  // The counts cover all the refusals above: no replay, no run and no resource was left, although
  // most calls named an operation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playback_runs"), 0);
  EXPECT_TRUE(resources().empty());
}

TEST_F(ReplaysTest, PlaybackMapsAReplayToItsOriginal) {
  const Job made = replay(kNow);
  EXPECT_EQ(got(job_for_playback(db(), made.id)), std::optional<std::string>("original"));
  // An ordinary job gives an empty optional and not its own id, while an unknown id is an error,
  // so callers must handle three outcomes.
  EXPECT_EQ(got(job_for_playback(db(), "original")), std::nullopt);
  auto unknown = job_for_playback(db(), "nobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "任务不存在");
}

TEST_F(ReplaysTest, AReplayMayPlayOnlyWhileItsOriginalIsUnchangedAndVisible) {
  const Job made = replay(kNow);
  auto source_job = [&](const Job& replay_job) {
    // Passes the replay's own text and language, which are compared with what the original holds
    // now.
    return got(replay_source_job(db(), replay_job.replay_of, replay_job.text, replay_job.output_language, kNow));
  };
  EXPECT_TRUE(source_job(made));
  // A job that replays nothing has no original to check and may play.
  EXPECT_TRUE(source_job(make_job("ordinary")));
  // A mail whose only message is a hidden promotion.
  domain::model::EventRecord event;
  event.id = "e1";
  event.source_id = "src";
  event.source_kind = "mail";
  // This identity ties the event to the ledger and visibility rows for "m1" below.
  event.mail_identity = "m1";
  event.priority = event.sensitivity = "normal";
  ASSERT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES('e1','src',0,?1)",
                           domain::json::to_text(event))
                  .has_value());
  const char* hide_mail = "INSERT INTO mail_visibility VALUES('m1','promotion')";
  exec("INSERT INTO mail_ledger(key,account,mailbox,uid_validity,uid,analysis_state) "
       "VALUES('m1','a','INBOX',1,1,'pending');");
  // The mail is hidden during all four cases, but that matters only to the one whose original
  // carries e1.
  exec(hide_mail);
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
  };
  for (const Case& c : {Case{"deleted", [](Job& j) { j.deleted = true; }},
                        Case{"edited", [](Job& j) { j.text = "edited"; }},
                        Case{"other language", [](Job& j) { j.output_language = "en"; }},
                        Case{"hidden mail", [](Job& j) { j.event_ids = {"e1"}; }}}) {
    SCOPED_TRACE(c.name);
    Job original = original_job();
    c.change(original);
    store(original);
    EXPECT_FALSE(source_job(made));
    // The first three originals have no events and are finished here; the rest concerns the mail
    // case.
    if (original.event_ids.empty()) continue;
    // Only the visibility rule hides it: without it the replay may play.
    exec("DELETE FROM mail_visibility");
    EXPECT_TRUE(source_job(made));
    exec(hide_mail);
  }
  // An original that is gone altogether blocks the replay just like a deleted one.
  exec("DELETE FROM jobs WHERE id='original'");
  EXPECT_FALSE(source_job(made));
}

class ReplaysThroughTheDatabaseTest : public db_fixture::ServiceDbTest {};

TEST_F(ReplaysThroughTheDatabaseTest, ReplayAndPlayUnderTheOriginalsHistory) {
  Job original = original_job();
  // The job is captured by copy, so the body does not depend on this test's local variable when it
  // runs.
  auto save = [original](sqlite::Connection& c) { return db_jobs::save_job(c, original); };
  ASSERT_TRUE(on_db(std::move(save)));
  auto made = run(create_replay(db(), "original", std::nullopt));
  ASSERT_TRUE(made) << made.error().message();
  // The second call must find the replay that the first one stored, which shows that the first was
  // committed and not merely returned.
  EXPECT_EQ(run(create_replay(db(), "original", std::nullopt))->id, made->id);
  EXPECT_EQ(run(replay_source_job(db(), *made)), Result<bool>(true));
  EXPECT_EQ(*run(job_for_playback(db(), made->id)), std::optional<std::string>("original"));
  ASSERT_TRUE(run(begin_playback_run(db(), made->id)));
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM playback_runs"), 1);  // the replay's own run is kept
}

}  // namespace
}  // namespace vurn::storage::db_playback
