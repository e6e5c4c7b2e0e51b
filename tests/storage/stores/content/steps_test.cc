/*
 * Checks how finished content steps are saved, read back and cleared in a test database. A step is
 * found by job, input key and step name, and saving one also updates the job's count of completed
 * steps. A save is accepted only while the job is still on the given attempt or, when no attempt
 * is given, while the input key is one the job holds. The tests save through one helper, then
 * compare the step rows and the job to see what was kept, refused or removed.
 */
#include "storage/stores/content/steps.h"

#include "support/db_tables_fixture.h"
#include "storage/stores/content/content_fixture.h"

#include <functional>
#include <string>

namespace vurn::storage::db_content {
namespace {

using content_testing::kNow;
using content_testing::summary_job;
using db_fixture::got;
using domain::json::Value;
using domain::model::Job;

class ContentStepsTest : public content_testing::ContentStoreTest {
 protected:
  void SetUp() override {
    ContentStoreTest::SetUp();
    store(summary_job("j"));
  }
  // Passing nullopt as the attempt selects the rule used for translation steps. The answer has
  // three forms: true when the step is present, false when the work is stale, and an error for a
  // full budget or an unknown job.
  Result<bool> save(const std::string& step, const Value& value,
                    std::optional<std::string> attempt = std::string("attempt-1"),
                    const std::string& input = "input-1") {
    return save_content_step(db(), "j", input, step, attempt, value, kNow);
  }
  std::int64_t steps() { return count("SELECT COUNT(*) FROM content_steps WHERE job_id='j'"); }
};

TEST_F(ContentStepsTest, SavedTwiceKeepsTheFirstValueAndCountsTheInputsSteps) {
  EXPECT_EQ(got(content_step(db(), "j", "input-1", "extracting:e:0:10")), std::nullopt);
  EXPECT_EQ(save("extracting:e:0:10", Value("first")), Result<bool>(true));
  // True means that the step exists, not that this value was stored. A caller that needs the value
  // in force has to read it back.
  EXPECT_EQ(save("extracting:e:0:10", Value("second")), Result<bool>(true));
  EXPECT_EQ(got(content_step(db(), "j", "input-1", "extracting:e:0:10")), Value("first"));
  // A stored null is a value, not a miss.
  EXPECT_EQ(save("merging:0:0", Value(nullptr)), Result<bool>(true));
  EXPECT_EQ(got(content_step(db(), "j", "input-1", "merging:0:0")), std::optional<Value>(Value(nullptr)));
  const Job job = stored("j");
  // Three saves succeeded but only two distinct steps exist, so a repeated save does not raise the
  // count.
  EXPECT_EQ(job.content.completed_steps, 2u);
  EXPECT_EQ(job.summary_retry.started_at, kNow);  // the attempt's heartbeat
}

TEST_F(ContentStepsTest, BudgetAddsTheNewTextsBytesToTheStoredCharacters) {
  // The stored text "\"…\"" counts 1,000,002 characters but 3,000,002 bytes.
  std::string chinese;
  for (int i = 0; i < 1'000'000; ++i) chinese += "字";
  ASSERT_EQ(save("extracting:e:0:1", Value(chinese)), Result<bool>(true));
  const std::int64_t stored_chars = 1'000'002;
  struct Case {
    const char* name;
    std::int64_t new_bytes;  // of the new JSON text
    bool fits;
  };
  // The limit is inclusive: 1,000,002 stored characters plus kContentBudget - 1,000,002 new bytes
  // is exactly the budget and fits, one byte more does not. Counting the stored row by its bytes
  // would refuse both. The refused case runs first because the other one uses up the room.
  for (const Case& c : {Case{"one over", kContentBudget - stored_chars + 1, false},
                        Case{"exactly the budget", kContentBudget - stored_chars, true}}) {
    SCOPED_TRACE(c.name);
    // Two bytes are left for the quotes that JSON puts around the string; 'a' takes one byte, so
    // length and byte count agree.
    const Value value(std::string(static_cast<std::size_t>(c.new_bytes - 2), 'a'));
    auto saved = save(std::string("extracting:e:") + c.name, value);
    if (c.fits) {
      EXPECT_EQ(saved, Result<bool>(true));
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().message(), kContentBudgetText);
    }
  }
  // Full now: even a step already stored is refused, and the stored rows stay.
  auto again = save("extracting:e:0:1", Value("x"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kContentBudgetText);
  // The long Chinese text and the row that filled the budget.
  EXPECT_EQ(steps(), 2);
}

TEST_F(ContentStepsTest, StaleWorkAnswersFalseAndStoresNothing) {
  const std::string before = data("j");
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
  };
  for (const Case& c : {Case{"left pending_summary", [](Job& j) { j.status = "queued"; }},
                        Case{"handled", [](Job& j) { j.handled = true; }},
                        Case{"deleted", [](Job& j) { j.deleted = true; }},
                        Case{"another attempt", [](Job& j) { j.summary_retry.attempt_id = "attempt-2"; }},
                        Case{"no attempt", [](Job& j) { j.summary_retry.attempt_id.reset(); }}}) {
    SCOPED_TRACE(c.name);
    Job job = summary_job("j");
    c.change(job);
    store(job);
    // Stale work is an ordinary answer here, whereas clearing steps for stale work returns an
    // error.
    EXPECT_EQ(save("extracting:e:0:1", Value(1)), Result<bool>(false));
    EXPECT_EQ(steps(), 0);
  }
  // Without an attempt id the input key must be one of the job's.
  store(summary_job("j"));
  EXPECT_EQ(save("translation:e:0:1", Value(1), std::nullopt, "other-input"), Result<bool>(false));
  EXPECT_EQ(steps(), 0);
  // The job was stored afresh just above, so it can be compared with the data taken at the start;
  // the refused save must not touch the count or the heartbeat.
  EXPECT_EQ(data("j"), before);
}

TEST_F(ContentStepsTest, TranslationStepsUnderTheTranslationKey) {
  Job job = summary_job("j");
  job.status = "completed";  // no attempt needed for translation
  store(job);
  EXPECT_EQ(save("translation:e:0:5", Value("a"), std::nullopt, "translation-1"), Result<bool>(true));
  EXPECT_EQ(save("translation:e:5:9", Value("b"), std::nullopt, "translation-1"), Result<bool>(true));
  EXPECT_EQ(stored("j").content.completed_steps, 2u);
  // Without an attempt id the save leaves the summary attempt's heartbeat alone.
  EXPECT_EQ(stored("j").summary_retry.started_at, std::nullopt);
}

TEST_F(ContentStepsTest, ClearDropsTheStepWithEveryMergeAndTheCompression) {
  for (const char* step : {"extracting:e:0:5", "extracting:e:5:9", "merging:0:0", "merging:1:0", "compressing:once"}) {
    ASSERT_EQ(save(step, Value(1)), Result<bool>(true));
  }
  ASSERT_EQ(save("translation:e:0:5", Value(1), std::nullopt, "translation-1"), Result<bool>(true));
  // Merges and the compression are dropped along with the named step, whichever they are, while
  // the other extracted range and the translation step stay.
  ASSERT_TRUE(clear_content_steps(db(), "j", "attempt-1", "input-1", "extracting:e:0:5").has_value());
  EXPECT_EQ(texts("SELECT input_key||'|'||step FROM content_steps"),
            (std::multiset<std::string>{"input-1|extracting:e:5:9", "translation-1|translation:e:0:5"}));
  // Two rows remain, but only the one under "input-1" counts; the translation step belongs to
  // another input key.
  EXPECT_EQ(stored("j").content.completed_steps, 1u);

  // The first pair has the right attempt but the job's translation key, which a save would accept
  // and clearing does not. The second has the right input but the wrong attempt.
  for (auto [attempt, input] : {std::pair{"attempt-1", "translation-1"}, std::pair{"attempt-2", "input-1"}}) {
    auto refused = clear_content_steps(db(), "j", attempt, input, "extracting:e:5:9");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), kStaleContentWorkText);
  }
  EXPECT_EQ(steps(), 2);
}

TEST_F(ContentStepsTest, StepsGoWithTheirJobAndUnknownJobsFail) {
  ASSERT_EQ(save("extracting:e:0:5", Value(1)), Result<bool>(true));
  // Deletes the row with plain SQL, so the steps have to be removed by the database itself and not
  // by a store function.
  exec("DELETE FROM jobs WHERE id='j'");
  EXPECT_EQ(steps(), 0);
  auto missing = save("extracting:e:0:5", Value(1));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

}  // namespace
}  // namespace vurn::storage::db_content
