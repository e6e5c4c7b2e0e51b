/*
 * Runs recover_speech_progress_body on stored jobs and checks which parts are kept, cut, replaced
 * or refused, and where speaking goes on. store_spoken sets up a job part way through its text,
 * recover hands in an offer of key, parts, welcome token and welcome text, and texts_of turns the
 * outcome into a short list to compare. Parts before next count as spoken: they stay as long as
 * the offer spells the same text, while the parts after them may be cut anew.
 */
#include "storage/stores/jobs/speech_recovery.h"

#include "storage/config/sha256_hex.h"
#include "storage/stores/jobs/job_fixture.h"

#include <string>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::SpeechPart;
using domain::model::SpeechProgress;
using job_testing::make_job;

// A part's key is made from both the given key and the text, so the same text under new settings
// has to be keyed again.
std::vector<SpeechPart> parts_of(const std::string& key, std::initializer_list<const char*> texts) {
  std::vector<SpeechPart> parts;
  for (const char* text : texts) parts.push_back(SpeechPart{text, speech_part_key(key, text), false});
  return parts;
}

std::vector<std::string> texts_of(const SpeechProgress& progress) {
  std::vector<std::string> out;
  for (const auto& part : progress.parts) out.push_back((part.welcome ? "W:" : "") + part.text);
  return out;
}

class SpeechRecoveryTest : public job_testing::JobStoreTest {
 protected:
  // A job whose text is spoken in `parts` under key "old", `next` of them done.
  void store_spoken(std::initializer_list<const char*> parts, std::uint64_t next) {
    Job job = make_job("j");
    job.output_language = "zh";
    job.text = "";
    for (const char* part : parts) job.text += part;
    job.speech.key = "old";
    // The hash covers the language, a colon and the text; a job without a language hashes
    // ":hello", as the first test shows.
    job.speech.text_key = sha256_hex("zh:" + job.text);
    job.speech.parts = parts_of("old", parts);
    job.speech.next = next;
    store(job);
  }
  SpeechProgress recover(SpeechOffer offer) {
    auto got = recover_speech_progress_body(db(), "j", offer);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    // The returned progress must also be the one written to the job, so each use of this helper
    // checks both.
    EXPECT_EQ(stored("j").speech, got.value_or(SpeechProgress{}));
    return got.value_or(SpeechProgress{});
  }
};

TEST_F(SpeechRecoveryTest, EmptyProgressTakesTheOfferedParts) {
  Job job = make_job("j");
  store(job);
  auto progress = recover({"k", parts_of("k", {"ab", "cd"}), 0, std::nullopt});
  EXPECT_EQ(progress.key, "k");
  EXPECT_EQ(progress.text_key, sha256_hex(":hello"));
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(progress.next, 0u);
  EXPECT_EQ(stored("j").updated_at, 100);  // not stamped
}

TEST_F(SpeechRecoveryTest, SameKeyKeepsPartsAndPosition) {
  store_spoken({"one.", "two."}, 1);
  // With the key unchanged and parts stored, the offered parts are ignored, even though they spell
  // another text.
  auto progress = recover({"old", parts_of("old", {"different"}), 0, std::nullopt});
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"one.", "two."}));
  EXPECT_EQ(progress.next, 1u);
}

// A new replay keeps the original's key but no parts: it is spoken from the
// first part, not taken as spoken already.
TEST_F(SpeechRecoveryTest, SameKeyWithoutPartsTakesTheOfferedParts) {
  store_spoken({"one.", "two."}, 2);
  Job replay = stored("j");
  replay.speech.parts.clear();
  replay.speech.next = 0;
  store(replay);
  auto progress = recover({"old", parts_of("old", {"one.", "two."}), 0, std::nullopt});
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"one.", "two."}));
  EXPECT_EQ(progress.next, 0u);
  EXPECT_EQ(progress.key, "old");
}

// New settings, same text: the three spoken parts stay and are keyed anew;
// offered parts are cut so that nothing spoken is spoken again.
TEST_F(SpeechRecoveryTest, NewKeyResumesExactlyWhereSpeakingEnded) {
  store_spoken({"aa", "bb", "cc", "dd", "ee"}, 3);
  // The spoken parts cover "aabbcc", six characters. The offered "aab" lies wholly inside them and
  // goes; "bccd" covers characters four to seven, so just its last "d" is left; "dee" is
  // untouched.
  auto progress = recover({"new", parts_of("new", {"aab", "bccd", "dee"}), 0, std::nullopt});
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"aa", "bb", "cc", "d", "dee"}));
  EXPECT_EQ(progress.next, 3u);
  EXPECT_EQ(progress.key, "new");
  for (const auto& part : progress.parts) EXPECT_EQ(part.key, speech_part_key("new", part.text)) << part.text;
}

TEST_F(SpeechRecoveryTest, ChangedTextStartsOver) {
  store_spoken({"aa", "bb"}, 2);
  // The job's own text is still "aabb"; offered parts that spell "xxyy" are enough to drop both
  // spoken parts and return to position 0.
  auto progress = recover({"new", parts_of("new", {"xx", "yy"}), 0, std::nullopt});
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"xx", "yy"}));
  EXPECT_EQ(progress.next, 0u);
}

TEST_F(SpeechRecoveryTest, PartBudget) {
  store_spoken({"a"}, 0);
  const std::string before = data("j");
  std::vector<SpeechPart> many;
  // The limit is 64 parts: 65 are refused with the stored data unchanged, and after one is taken
  // off the same offer is accepted. As next is 0, no spoken part adds to the count.
  for (int i = 0; i < 65; ++i) many.push_back(SpeechPart{"p", "k", false});
  auto refused = recover_speech_progress_body(db(), "j", {"new", many, 0, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "语音恢复分段超过资源预算，已完成位置保留");
  EXPECT_EQ(data("j"), before);
  many.pop_back();
  EXPECT_EQ(recover({"new", many, 0, std::nullopt}).parts.size(), 64u);
}

TEST_F(SpeechRecoveryTest, WelcomeGoesAtTheResumePositionOnce) {
  store_spoken({"aa", "bb", "cc"}, 1);
  // The welcome goes in at index next, here 1, before the first unspoken part. Offering token 7
  // again changes nothing.
  auto first = recover({"old", {}, 7, std::string("欢迎回来。")});
  EXPECT_EQ(texts_of(first), (std::vector<std::string>{"aa", "W:欢迎回来。", "bb", "cc"}));
  EXPECT_EQ(first.welcome_token, 7);
  auto again = recover({"old", {}, 7, std::string("欢迎回来。")});
  EXPECT_EQ(again, first);
  // A new welcome replaces the unspoken one; a spoken welcome stays.
  exec("UPDATE jobs SET data=json_set(data,'$.speech.next',2)");
  auto other = recover({"old", {}, 8, std::string("Welcome back.")});
  EXPECT_EQ(texts_of(other), (std::vector<std::string>{"aa", "W:欢迎回来。", "W:Welcome back.", "bb", "cc"}));
  // An offer without a welcome takes out the unspoken one at index 2 but keeps the spoken one at
  // index 1. The token stays 8, not 9, since no welcome was placed.
  auto withdrawn = recover({"old", {}, 9, std::nullopt});
  EXPECT_EQ(texts_of(withdrawn), (std::vector<std::string>{"aa", "W:欢迎回来。", "bb", "cc"}));
  EXPECT_EQ(withdrawn.welcome_token, 8);
}

TEST_F(SpeechRecoveryTest, DamagedPositionIsNotIndexedPast) {
  store_spoken({"aa"}, 1);
  exec("UPDATE jobs SET data=json_set(data,'$.speech.next',9)");
  // Position 9 lies past the single part, so the welcome goes at the end of the list.
  auto progress = recover({"old", {}, 1, std::string("hi")});
  EXPECT_EQ(texts_of(progress), (std::vector<std::string>{"aa", "W:hi"}));
}

TEST_F(SpeechRecoveryTest, MissingJob) {
  auto got = recover_speech_progress_body(db(), "none", {"k", {}, 0, std::nullopt});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::storage::db_jobs
