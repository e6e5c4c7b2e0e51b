/*
 * Takes a playback run from its start to the history read back from it: a run is begun for a job's
 * text, its parts are reported, the run is completed, and successes are counted. The tests write
 * jobs and playback_runs rows themselves, call one store function, then compare the stored job
 * with the table. Job::playback_run_id ties the two together, so a test that reports on or
 * completes a run added by hand also stores that run's id in the job. A replay is a job of its
 * own; its run names the original as owner and the replay as executor.
 */
#include "storage/stores/playback/runs.h"

#include "storage/stores/content/content_fixture.h"
#include "storage/stores/playback/replays.h"
#include "support/db_tables_fixture.h"

#include <string>
#include <tuple>
#include <vector>

namespace vurn::storage::db_playback {
namespace {

using db_content::content_testing::kNow;
using db_fixture::got;
using db_jobs::job_testing::make_job;
using domain::model::Job;
using domain::model::PlaybackHistory;
using domain::model::SpeechPart;

class PlaybackRunsTest : public db_content::content_testing::ContentStoreTest {
 protected:
  // Stores a playing job with part keys k0, k1 and so on under plan-1. `next` is the index of the
  // first part still to be reported, so next == parts means the plan is through.
  Job spoken_job(const std::string& id, std::size_t parts, std::uint64_t next = 0) {
    Job job = make_job(id, "playing");
    job.speech.key = "plan-1";
    for (std::size_t i = 0; i < parts; ++i) job.speech.parts.push_back({"part", "k" + std::to_string(i), false});
    job.speech.next = next;
    store(job);
    return job;
  }
  // `where` is pasted into the statement as it stands; the default "1" holds for every row.
  std::int64_t runs(const std::string& where = "1") {
    return count("SELECT COUNT(*) FROM playback_runs WHERE " + where);
  }
  // The column name is joined into the text because SQL parameters bind values, not identifiers. A
  // failed query is reported here and then reads as nullopt, the same as an SQL NULL, so the
  // expectation is what tells the two apart.
  std::optional<std::int64_t> column(const std::string& name, const std::string& run_id) {
    auto value = db().query_row<std::optional<std::int64_t>>(
        "SELECT " + name + " FROM playback_runs WHERE run_id=?1", run_id);
    EXPECT_TRUE(value.has_value());
    return value.value_or(std::nullopt);
  }
  void add_run(const std::string& run, const std::string& owner, const std::string& executor,
               std::optional<std::int64_t> completed, std::int64_t requested = 1) {
    // The values are given by position, so a change to the columns of playback_runs has to be
    // followed here. The last one, finished_at, starts as NULL. The text key is that of "hello",
    // the text of the jobs from make_job, so the run matches its job's text.
    auto added = db().execute("INSERT INTO playback_runs VALUES(?1,?2,?3,?4,?5,?6,NULL)", run, owner, executor,
                              run_text_key("hello"), requested, completed);
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
};

TEST_F(PlaybackRunsTest, OneRunPerTextOfTheJob) {
  spoken_job("j", 1);
  ASSERT_TRUE(begin_playback_run(db(), "j", kNow).has_value());
  // With the text unchanged, the second call keeps the open run: there is still one row, and its
  // requested_at stays kNow rather than kNow + 1.
  ASSERT_TRUE(begin_playback_run(db(), "j", kNow + 1).has_value());
  const std::string first = stored("j").playback_run_id;
  EXPECT_EQ(runs(), 1);
  // Owner and executor are both "j", because a job that is no replay plays its own run.
  EXPECT_EQ(texts("SELECT job_id||executor_id||text_key||requested_at FROM playback_runs"),
            std::multiset<std::string>{"jj" + run_text_key("hello") + std::to_string(kNow)});

  // Read back from the store because beginning a run wrote playback_run_id there. The copy
  // returned by spoken_job lacks that id, and storing it would cut the job off from its first run.
  Job edited = stored("j");
  edited.text = "hello again";
  store(edited);
  ASSERT_TRUE(begin_playback_run(db(), "j", kNow + 2).has_value());
  EXPECT_NE(stored("j").playback_run_id, first);
  EXPECT_EQ(runs("finished_at IS NULL AND completed_at IS NULL"), 2);  // the first stays open

  // A job in one of these states is refused with the ended text. The count after the loop is still
  // 2, so a refusal leaves no row behind.
  for (const char* status : {"skipped", "completed", "cancelled", "expired"}) {
    SCOPED_TRACE(status);
    store(make_job("ended", status));
    auto refused = begin_playback_run(db(), "ended", kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), kPlaybackEndedText);
  }
  EXPECT_EQ(runs(), 2);
}

TEST_F(PlaybackRunsTest, PartReports) {
  struct Case {
    const char* name;
    std::size_t parts;
    std::uint64_t next;
    bool welcome_at_next;
    const char* key;
    std::uint64_t index;
    bool unheard;
    // True where the report concerns the plan's last part and leaves the plan through. It does not
    // imply finished_at, as the unheard welcome shows.
    bool answer;
    std::uint64_t next_after;
    bool finished;
  };
  for (const Case& c : {
           // Three parts have indexes 0 to 2. Reporting 0 at next 0 moves next to 1. Reporting 2
           // at next 2 moves it to 3, which ends the plan and stamps finished_at. Reporting 2
           // again at next 3 is still answered true, but 0 at next 3 is false. A report for
           // another plan changes nothing. An unheard part stays at next 2, while an unheard
           // welcome is passed over to 3 without finishing the run.
           Case{"first of three", 3, 0, false, "plan-1", 0, false, false, 1, false},
           Case{"last of three", 3, 2, false, "plan-1", 2, false, true, 3, true},
           Case{"repeated last", 3, 3, false, "plan-1", 2, false, true, 3, true},
           Case{"older than the last", 3, 3, false, "plan-1", 0, false, false, 3, false},
           Case{"another plan", 3, 0, false, "plan-2", 0, false, false, 0, false},
           Case{"unheard part", 3, 2, false, "plan-1", 2, true, false, 2, false},
           Case{"unheard welcome", 3, 2, true, "plan-1", 2, true, true, 3, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case adds a run called "run" again, so the previous row and its finished_at have to go
    // first.
    exec("DELETE FROM playback_runs");
    Job job = spoken_job("j", c.parts, c.next);
    // The rows with next 3 point one past the last part, so the index is held at 2. This needs at
    // least one part, since parts - 1 would wrap around at zero.
    job.speech.parts[std::min<std::size_t>(c.next, c.parts - 1)].welcome = c.welcome_at_next;
    job.playback_run_id = "run";
    store(job);
    add_run("run", "j", "j", std::nullopt);
    EXPECT_EQ(got(finish_playback_run(db(), "j", c.key, c.index, c.unheard, kNow)), c.answer);
    EXPECT_EQ(stored("j").speech.next, c.next_after);
    EXPECT_EQ(column("finished_at", "run").has_value(), c.finished);
  }
  // The repeat keeps the first time.
  exec("DELETE FROM playback_runs");
  Job job = spoken_job("j", 3, 2);
  job.playback_run_id = "run";
  store(job);
  add_run("run", "j", "j", std::nullopt);
  ASSERT_EQ(got(finish_playback_run(db(), "j", "plan-1", 2, false, kNow)), true);
  // A report repeated 50 ms later gets the same answer, but must not move finished_at.
  ASSERT_EQ(got(finish_playback_run(db(), "j", "plan-1", 2, false, kNow + 50)), true);
  EXPECT_EQ(column("finished_at", "run"), kNow);
}

TEST_F(PlaybackRunsTest, HistoryCountsEveryCompletedRunAndShowsTheLatestTwenty) {
  EXPECT_EQ(got(playback_history(db(), "j")), PlaybackHistory{});
  spoken_job("j", 1);
  // The completion times run from kNow to kNow + 24. The newest twenty are kNow + 24 down to kNow
  // + 5; the five older ones show up only in the total of 25.
  for (int i = 0; i < 25; ++i) add_run("run-" + std::to_string(i), "j", "j", kNow + i);
  // A run without completed_at adds no success. As the job itself executes it, it does not appear
  // as an active replay either.
  add_run("open", "j", "j", std::nullopt);
  const PlaybackHistory history = got(playback_history(db(), "j"));
  EXPECT_EQ(history.successes, 25u);
  EXPECT_EQ(history.last_success, kNow + 24);
  ASSERT_EQ(history.completed_times.size(), 20u);
  EXPECT_EQ(history.completed_times.front(), kNow + 24);
  EXPECT_EQ(history.completed_times.back(), kNow + 5);
  EXPECT_FALSE(history.earlier_unknown);
  EXPECT_EQ(history.active_state, std::nullopt);

  // An older database: played before runs were kept.
  spoken_job("old", 1);
  // The baseline row only says that earlier plays are unknown; it adds nothing to the successes.
  exec("INSERT INTO playback_baselines VALUES('old',1)");
  EXPECT_TRUE(got(playback_history(db(), "old")).earlier_unknown);
  EXPECT_EQ(got(playback_history(db(), "old")).successes, 0u);
}

TEST_F(PlaybackRunsTest, HistoryShowsThePendingReplay) {
  spoken_job("j", 1);
  Job replay = make_job("replay", "queued");
  replay.replay_of = "j";
  replay.wait_reason = "等待播放";
  store(replay);
  // Owned by "j" but executed by "replay", which is how the history of "j" finds the replay's
  // status.
  add_run("replay-run", "j", "replay", std::nullopt, 5);
  PlaybackHistory history = got(playback_history(db(), "j"));
  EXPECT_EQ(history.active_state, "queued");
  EXPECT_EQ(history.active_error, "等待播放");
  // The wait reason is still set, so this shows that an error takes its place in active_error.
  replay.error = "合成失败";
  store(replay);
  EXPECT_EQ(got(playback_history(db(), "j")).active_error, "合成失败");
  for (const char* change : {"completed", "deleted"}) {
    SCOPED_TRACE(change);
    // Copied from the queued replay on each pass, so the deleted case keeps the status "queued"
    // and only the flag can hide it.
    Job ended = replay;
    if (std::string_view(change) == "deleted") ended.deleted = true; else ended.status = change;
    store(ended);
    EXPECT_EQ(got(playback_history(db(), "j")).active_state, std::nullopt);
  }
}

TEST_F(PlaybackRunsTest, CompletionCountsTheRunOnceFromItsFinish) {
  Job job = spoken_job("j", 1);
  job.playback_run_id = "run";
  store(job);
  add_run("run", "j", "j", std::nullopt);
  // The run was heard to its end 10 ms before completion is recorded. completed_at takes that
  // earlier time, and the second call with kNow + 99 leaves it alone.
  exec("UPDATE playback_runs SET finished_at=" + std::to_string(kNow - 10));
  ASSERT_EQ(got(complete_playback_run(db(), job, kNow)), true);
  ASSERT_EQ(got(complete_playback_run(db(), job, kNow + 99)), true);
  EXPECT_EQ(column("completed_at", "run"), kNow - 10);

  // Queued again with the same text: the run is kept and adds no success.
  job.status = "queued";
  store(job);
  // The run is already completed, yet the same text finds it again instead of opening a second
  // one. That keeps the success count at 1 after another completion.
  ASSERT_TRUE(begin_playback_run(db(), "j", kNow + 100).has_value());
  EXPECT_EQ(stored("j").playback_run_id, "run");
  ASSERT_EQ(got(complete_playback_run(db(), stored("j"), kNow + 200)), true);
  EXPECT_EQ(got(playback_history(db(), "j")).successes, 1u);

  Job caption = make_job("caption", "playing");
  caption.delivery_mode = "subtitle_only";
  caption.playback_run_id = "caption-run";
  store(caption);
  add_run("caption-run", "caption", "caption", std::nullopt);
  // The call succeeds, but a subtitle_only job gets no completed_at. The missing finished_at is
  // not the cause: the replay in the next test has none either and is completed at kNow.
  ASSERT_EQ(got(complete_playback_run(db(), caption, kNow)), true);
  EXPECT_EQ(column("completed_at", "caption-run"), std::nullopt);
}

TEST_F(PlaybackRunsTest, ACompletedReplayHandsItsSpeechAndAudioToTheOriginal) {
  Job original = spoken_job("original", 0);
  original.status = "completed";
  store(original);
  Job replay = make_job("replay", "playing");
  replay.replay_of = "original";
  replay.playback_run_id = "replay-run";
  replay.speech = {"plan-9", "text-9", {{"a", "ka", false}, {"b", "kb", false}}, 2, 7};
  store(replay);
  add_run("replay-run", "original", "replay", std::nullopt);
  // Both jobs hold audio for "ka", with different bytes, so the hand-over meets a conflict on that
  // key.
  exec("INSERT INTO speech_audio VALUES('original','ka',x'01'),('replay','ka',x'02'),('replay','kb',x'03')");

  ASSERT_EQ(got(complete_playback_run(db(), replay, kNow)), true);
  EXPECT_EQ(column("completed_at", "replay-run"), kNow);
  const Job after = stored("original");
  EXPECT_EQ(after.speech.key, "plan-9");
  EXPECT_EQ(after.speech.text_key, "text-9");
  EXPECT_EQ(after.speech.parts, replay.speech.parts);
  EXPECT_EQ(after.speech.next, 2u);
  EXPECT_EQ(after.speech.welcome_token, 7);
  // The original keeps its own 01 for "ka", takes over 03 for "kb", and no row is left under the
  // replay.
  EXPECT_EQ(texts("SELECT job_id||':'||part_key||':'||hex(audio) FROM speech_audio"),
            (std::multiset<std::string>{"original:ka:01", "original:kb:03"}));
  EXPECT_EQ(got(playback_history(db(), "original")).successes, 1u);
}

TEST_F(PlaybackRunsTest, AReplayOfAChangedOriginalIsNotCounted) {
  for (const char* change : {"deleted", "edited", "other language", "gone"}) {
    SCOPED_TRACE(change);
    // The cases reuse the same ids, so both tables are emptied before each one.
    exec("DELETE FROM jobs; DELETE FROM playback_runs");
    // Starts as a match for the replay in text and language; each case then breaks one condition.
    // For "gone", neither the original nor the run is stored.
    Job original = make_job("original", "completed");
    original.output_language = "zh";
    const std::string_view c = change;
    if (c == "deleted") original.deleted = true;
    if (c == "edited") original.text = "edited";
    if (c == "other language") original.output_language = "en";
    if (c != "gone") store(original);
    Job replay = make_job("replay", "playing");
    replay.replay_of = "original";
    replay.output_language = "zh";
    replay.playback_run_id = "replay-run";
    store(replay);
    if (c != "gone") add_run("replay-run", "original", "replay", std::nullopt);
    // The mismatch is an ordinary answer of false, not an error, and the run stays uncompleted.
    ASSERT_EQ(got(complete_playback_run(db(), replay, kNow)), false);
    EXPECT_EQ(runs("completed_at IS NOT NULL"), 0);
  }
}

TEST_F(PlaybackRunsTest, PurgingAJobCancelsItsUnfinishedReplaysAndDropsTheirAudio) {
  store(make_job("j", "completed"));
  for (const char* status : {"completed", "queued", "paused", "skipped"}) {
    Job replay = make_job(std::string("r-") + status, status);
    replay.replay_of = "j";
    store(replay);
    exec(std::string("INSERT INTO speech_audio VALUES('r-") + status + "','k',x'00')");
  }
  store(make_job("other", "queued"));
  exec("INSERT INTO speech_audio VALUES('j','k',x'00'),('other','k',x'00')");
  ASSERT_TRUE(purge_job_replays(db(), "j").has_value());
  // Ended replays keep their status; the queued and the paused one become cancelled.
  EXPECT_EQ(stored("r-completed").status, "completed");
  EXPECT_EQ(stored("r-queued").status, "cancelled");
  EXPECT_EQ(stored("r-paused").status, "cancelled");
  EXPECT_EQ(stored("r-skipped").status, "skipped");
  // Audio is dropped for the four replays, ended ones included, and for the purged job itself. The
  // unrelated job keeps its row.
  EXPECT_EQ(texts("SELECT job_id FROM speech_audio"), std::multiset<std::string>{"other"});
}

}  // namespace
}  // namespace vurn::storage::db_playback
