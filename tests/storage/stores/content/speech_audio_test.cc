/*
 * Checks the cache of synthesized speech, where each row holds the audio of one part of one job
 * and the total size is held to a budget. Tests set up jobs and rows, store a new part and look at
 * which rows remain. To make room, the store gives up audio of finished jobs, oldest first, and
 * parts the storing job no longer lists; audio of unfinished jobs is kept even if the new part
 * must then be refused. A replay can also read and drop the audio of the job it repeats.
 */
#include "storage/stores/content/speech_audio.h"

#include "storage/stores/content/content_fixture.h"
#include "support/db_tables_fixture.h"

#include <string>
#include <vector>

namespace vurn::storage::db_content {
namespace {

using db_fixture::got;
using db_jobs::job_testing::make_job;
using domain::model::Job;
using sqlite::Blob;

// The fill letter shows where audio came from: put() writes 'a' and save() writes 'n', so a test
// can tell which write survived.
Blob bytes(std::size_t n, char fill = 'a') { return Blob(n, static_cast<std::byte>(fill)); }

class SpeechAudioTest : public content_testing::ContentStoreTest {
 protected:
  void add_job(const std::string& id, const std::string& status, std::int64_t updated_at = 100) {
    Job job = make_job(id, status);
    job.updated_at = updated_at;
    store(job);
  }
  // A row written straight into the table, as an earlier store left it.
  void put(const std::string& job_id, const std::string& part, std::size_t n) {
    auto put = db().execute("INSERT INTO speech_audio VALUES(?1,?2,?3)", job_id, part, bytes(n));
    ASSERT_TRUE(put.has_value()) << put.error().message();
  }
  Result<void> save(const std::string& job_id, const std::string& part, std::size_t n, std::int64_t budget) {
    return store_speech_audio(db(), job_id, part, bytes(n, 'n'), budget);
  }
  std::multiset<std::string> rows() { return texts("SELECT job_id||':'||part_key FROM speech_audio"); }
  // Every refusal for size carries the same text, whether one part is too large or the table has
  // no room.
  void refused(const Result<void>& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kSpeechAudioBudgetText);
  }
};

TEST_F(SpeechAudioTest, PartLimitWithAnEmptyTable) {
  add_job("j", "queued");
  // The limit is inclusive: a part of exactly kSpeechPartLimit bytes is stored, one byte more is
  // refused.
  ASSERT_TRUE(save("j", "p1", static_cast<std::size_t>(kSpeechPartLimit), kSpeechAudioBudget).has_value());
  refused(save("j", "p2", static_cast<std::size_t>(kSpeechPartLimit) + 1, kSpeechAudioBudget));
  EXPECT_EQ(rows(), std::multiset<std::string>{"j:p1"});
}

TEST_F(SpeechAudioTest, FinishedJobsAreEvictedOldestFirstTiesById) {
  add_job("new", "queued");
  add_job("done-b", "completed", 50);
  add_job("done-a", "skipped", 50);
  add_job("done-old", "cancelled", 40);
  add_job("done-late", "expired", 90);
  // Without updated_at the job is ranked by created_at, here 10. That puts done-late before
  // done-old at 40, although its updated_at of 90 would have made it the last to go.
  exec("UPDATE jobs SET data=json_remove(data,'$.updated_at'),created_at=10 WHERE id='done-late'");
  for (const char* id : {"done-b", "done-a", "done-old", "done-late"}) {
    put(id, "x", 10);
    put(id, "y", 10);
  }
  // 80 stored, budget 100: each new 20-byte part needs one whole job gone.
  ASSERT_TRUE(save("new", "p1", 40, 100).has_value());
  EXPECT_EQ(rows(), (std::multiset<std::string>{"done-a:x", "done-a:y", "done-b:x", "done-b:y", "done-old:x",
                                                "done-old:y", "new:p1"}));  // no updated_at: ranked by created_at
  // The table is full at 100 bytes, so 20 more need another job gone. done-old with time 40 is
  // next.
  ASSERT_TRUE(save("new", "p2", 20, 100).has_value());
  EXPECT_EQ(rows(), (std::multiset<std::string>{"done-a:x", "done-a:y", "done-b:x", "done-b:y", "new:p1", "new:p2"}));
  // done-a and done-b both have time 50, so the id decides and done-a goes first.
  ASSERT_TRUE(save("new", "p3", 20, 100).has_value());
  EXPECT_EQ(rows(), (std::multiset<std::string>{"done-b:x", "done-b:y", "new:p1", "new:p2", "new:p3"}));
}

TEST_F(SpeechAudioTest, UnfinishedJobsAreNeverEvicted) {
  add_job("new", "queued");
  // These jobs have time 1, older than any other here, so age alone would pick them first. Their
  // status must protect them, including failed and interrupted.
  for (const char* status : {"queued", "failed", "interrupted", "playing", "paused", "synthesizing"}) {
    add_job(std::string("held-") + status, status, 1);
    put(std::string("held-") + status, "x", 10);
  }
  // Six rows of 10 bytes plus 50 make 110, over the budget of 100, and nothing may be evicted.
  refused(save("new", "p1", 50, 100));
  EXPECT_EQ(rows().size(), 6u);
  EXPECT_EQ(got(cached_speech_audio(db(), "new", "p1")), std::nullopt);
}

TEST_F(SpeechAudioTest, OwnStalePartsGoButCurrentPartsStay) {
  Job job = make_job("j", "playing");
  // The parts listed in the job decide which of its own rows are current; stale-1 and stale-2 are
  // not among them and may be dropped.
  job.speech.parts = {{"1", "current-1", false}, {"2", "current-2", false}, {"3", "current-3", false},
                      {"4", "current-4", false}};
  store(job);
  put("j", "current-1", 30);
  put("j", "current-2", 30);
  put("j", "stale-1", 20);
  put("j", "stale-2", 20);
  // 100 bytes are stored and 40 more make 140. Dropping one stale part of 20 brings that to the
  // budget of 120, so the other one stays.
  ASSERT_TRUE(save("j", "current-3", 40, 120).has_value());  // one stale part is enough
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(rows().count("j:current-1") + rows().count("j:current-2") + rows().count("j:current-3"), 3u);
  // 120 + 60 - 20 = 160 is still over 120, so the store is refused. The stale row is gone all the
  // same: the clean-up is kept even when the new part is not.
  refused(save("j", "current-4", 60, 120));  // the other stale part goes, still no room
  EXPECT_EQ(rows(), (std::multiset<std::string>{"j:current-1", "j:current-2", "j:current-3"}));
}

TEST_F(SpeechAudioTest, StoresForEndedJobsAreSkippedAndRepeatsKeepTheFirstAudio) {
  for (const char* status : {"completed", "cancelled", "skipped", "expired", "handled", "deleted"}) {
    SCOPED_TRACE(status);
    Job job = make_job("ended", status);
    // "handled" and "deleted" are flags and not statuses. For these two cases the status is put
    // back to queued, so the flag alone has to stop the store.
    job.handled = std::string_view(status) == "handled";
    job.deleted = std::string_view(status) == "deleted";
    if (job.handled || job.deleted) job.status = "queued";
    store(job);
    // Audio that arrives after its job has ended is dropped with a success, so late synthesis is
    // no error for the caller.
    ASSERT_TRUE(save("ended", "p", 5, kSpeechAudioBudget).has_value());
    EXPECT_TRUE(rows().empty());
  }
  // Failed and interrupted jobs still accept audio, in line with the rule that their rows are not
  // evicted.
  for (const char* status : {"failed", "interrupted"}) {
    add_job(status, status);
    ASSERT_TRUE(save(status, "p", 5, kSpeechAudioBudget).has_value());
  }
  // A second store for the same part succeeds but changes nothing: the read below finds the first
  // 5 bytes of 'n', not 9 of 'z'.
  ASSERT_TRUE(store_speech_audio(db(), "failed", "p", bytes(9, 'z'), kSpeechAudioBudget).has_value());
  EXPECT_EQ(got(cached_speech_audio(db(), "failed", "p")), std::optional<Blob>(bytes(5, 'n')));
  auto missing = save("nobody", "p", 5, kSpeechAudioBudget);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

TEST_F(SpeechAudioTest, AReplayReachesItsOriginalsAudio) {
  add_job("original", "completed");
  Job replay = make_job("replay", "queued");
  replay.replay_of = "original";
  store(replay);
  // Written directly, because the store would skip a job that is already completed.
  put("original", "shared", 3);
  put("original", "own", 4);
  EXPECT_EQ(got(cached_speech_audio(db(), "replay", "shared")), std::optional<Blob>(bytes(3)));
  ASSERT_TRUE(store_speech_audio(db(), "replay", "own", bytes(2, 'r'), kSpeechAudioBudget).has_value());
  // Both jobs now have a part "own". The replay's row wins over the original's 4 bytes, which are
  // used just when the replay has none.
  EXPECT_EQ(got(cached_speech_audio(db(), "replay", "own")), std::optional<Blob>(bytes(2, 'r')));
  EXPECT_EQ(got(cached_speech_audio(db(), "replay", "nobody-stored")), std::nullopt);

  // Dropping through the replay removes the part from both jobs. If the original's row stayed, the
  // next lookup would fall back to it and return the dropped audio.
  ASSERT_TRUE(drop_speech_audio_part(db(), "replay", "own").has_value());
  EXPECT_EQ(rows(), std::multiset<std::string>{"original:shared"});
  // Dropping a part that does not exist is a success.
  ASSERT_TRUE(drop_speech_audio_part(db(), "original", "nothing").has_value());
}

}  // namespace
}  // namespace vurn::storage::db_content
