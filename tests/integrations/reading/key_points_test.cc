/*
 * Runs one key-points step against a real service database with a scripted request in place of the
 * provider. A step looks for a stored answer first, then checks the input size, calls the request
 * while heartbeats keep the reading held, validates the answer and stores it. The reading token in
 * the job row ties these together: once another attempt replaces it, the step must stop or refuse
 * to store. Tests count requests and stored rows to tell which of these stages was reached.
 */
#include "integrations/reading/key_points.h"

#include "domain/json/record.h"
#include "runtime/timer.h"
#include "storage/stores/content/reading.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace vurn::integrations::reading {
namespace {

namespace db_content = storage::db_content;
using domain::json::Array;
using domain::json::Object;
using domain::json::Value;
using namespace std::chrono_literals;

const std::vector<ReadingSource> kSources{{0, "Pay 1,200 before 2026-12-15"}};

// Passes validation against kSources: 1200 matches "1,200", the Chinese date matches 2026-12-15,
// 之前 keeps the condition of "before", and evidence 0 is the source's id.
Value valid_answer() {
  return Value(Object{{"points", Value(Array{Value(Object{{"topic", Value("付款期限")},
                                                          {"summary", Value("支付 1200，截止 2026年12月15日之前")},
                                                          {"evidence", Value(Array{Value(0)})}})})}});
}

class KeyPointsStepTest : public storage::db_fixture::ServiceDbTest {
 protected:
  // The order matters: the base opens the database, the job row must exist before a reading can
  // begin on it, and the reading supplies the token.
  void SetUp() override {
    ServiceDbTest::SetUp();
    domain::model::Job job = vurn::testing::test_job("j");
    auto saved = on_db([job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, job); });
    ASSERT_TRUE(saved) << saved.error().message();
    auto token = run(db_content::begin_reading(db(), "j", "key-1", "zh", false));
    // There are two layers to check: the call may fail, or it may succeed without granting a
    // token.
    ASSERT_TRUE(token && *token);
    token_ = **token;
  }

  // The 30 s heartbeat is far longer than these requests take, so no beat interferes unless a test
  // shortens it.
  KeyPointsStep step(Value input = Value(Object{{"reading_points", Value(Array{})}})) {
    return KeyPointsStep{"j", "key-1", token_, 3, std::move(input), kSources, "zh", 30s};
  }

  // A request that counts its calls and answers `answer`.
  KeyPointsRequest answering(Value answer) {
    // The captures live in the lambda object and not in the coroutine's frame, so the request must
    // outlive the awaitable it returned.
    return [this, answer](std::string prompt, Value) -> boost::asio::awaitable<KeyPointsAnswer> {
      ++requests_;
      prompts_.push_back(std::move(prompt));
      co_return answer;
    };
  }

  std::int64_t stored_steps() { return query<std::int64_t>("SELECT COUNT(*) FROM reading_steps"); }

  // From inside a request: another attempt holds the reading now.
  boost::asio::awaitable<void> take_over_reading() {
    // Only the token changes; the rest of the job stays, so what the step reacts to is the lost
    // hold on the reading.
    auto body = [](storage::sqlite::Connection& c) {
      return c.execute_batch("UPDATE jobs SET data=json_set(data,'$.content.reading.token','other') WHERE id='j'");
    };
    auto done = co_await db().call(std::move(body));
    // EXPECT and not ASSERT: a failing ASSERT uses a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(done) << done.error().message();
  }

  std::string token_;
  std::atomic<int> requests_{0};
  std::vector<std::string> prompts_;
};

TEST_F(KeyPointsStepTest, AValidAnswerIsCachedAndACachedOneIsUsedWithoutARequest) {
  auto first = run(reading_key_points(db(), step(), answering(valid_answer())));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(requests_, 1);
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0], key_points_prompt("zh"));
  EXPECT_TRUE(prompts_[0].starts_with("Target language: Chinese. Compose concise user-facing key points"));
  EXPECT_EQ(stored_steps(), 1);
  // Cached: no request, even for an input above the request limit.
  auto again = run(reading_key_points(db(), step(Value(std::string(20'000, 'a'))), answering(Value(nullptr))));
  ASSERT_TRUE(again.has_value()) << again.error();
  // The second request would have answered null, and its input of 20,002 bytes is too large to
  // send, so an equal result can only come from the stored step.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(requests_, 1);
  // A cached answer that no longer fits its sources fails without a request.
  KeyPointsStep changed = step();
  // The stored answer says 1200 but the source now says 1,300. Stored answers are therefore
  // validated again against the current sources instead of being returned as they are.
  changed.sources = {{0, "Pay 1,300 before 2026-12-15"}};
  auto refused = run(reading_key_points(db(), std::move(changed), answering(valid_answer())));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kPointDetailLostText);
  EXPECT_EQ(requests_, 1);
}

TEST_F(KeyPointsStepTest, PromptsAndTheInputLimit) {
  EXPECT_TRUE(key_points_prompt("en").starts_with("Target language: English. "));
  // A language other than English falls back to Chinese here.
  EXPECT_TRUE(key_points_prompt("fr").starts_with("Target language: Chinese. "));
  // 16,000 bytes of compact JSON are sent; 16,001 are not.
  auto sent = run(reading_key_points(db(), step(Value(std::string(15'998, 'a'))), answering(valid_answer())));
  // The two JSON quotes count: 15,998 letters make 16,000 bytes, and 15,999 below make 16,001.
  EXPECT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(requests_, 1);
  KeyPointsStep over = step(Value(std::string(15'999, 'a')));
  // Another step number keeps the answer just stored for step 3 from being used, which would skip
  // the size check.
  over.number = 4;
  auto refused = run(reading_key_points(db(), std::move(over), answering(valid_answer())));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kStepInputTooLargeText);
  EXPECT_EQ(requests_, 1);
}

TEST_F(KeyPointsStepTest, InvalidAndFailedAnswersStoreNothing) {
  // A bare number is neither an object nor a list of points, so validation refuses it after the
  // request has run.
  auto invalid = run(reading_key_points(db(), step(), answering(Value(3))));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), kPointsFormatText);
  KeyPointsRequest failing = [](std::string, Value) -> boost::asio::awaitable<KeyPointsAnswer> {
    co_return KeyPointsAnswer(std::unexpect, "provider said no");
  };
  auto failed = run(reading_key_points(db(), step(), failing));
  ASSERT_FALSE(failed.has_value());
  // The provider's error reaches the caller word for word.
  EXPECT_EQ(failed.error(), "provider said no");
  EXPECT_EQ(stored_steps(), 0);
}

TEST_F(KeyPointsStepTest, HeartbeatsKeepTheReadingAndStopTheRequestWhenItWasTakenOver) {
  // Heartbeats every 30 ms; the reading is taken over while the request
  // runs, so a heartbeat after that stops the request long before its end.
  KeyPointsStep beating = step();
  beating.heartbeat = 30ms;
  std::atomic<bool> finished{false};
  KeyPointsRequest slow = [&](std::string, Value) -> boost::asio::awaitable<KeyPointsAnswer> {
    // The first beat, at about 30 ms, still finds its own token. The takeover follows at about 45
    // ms, so a later beat is the one that fails.
    co_await runtime::sleep_for(45ms);
    co_await take_over_reading();
    // Long enough that the test can pass only if the request is cancelled; finished would be set
    // if it ran to its end.
    co_await runtime::sleep_for(20s);
    finished = true;
    co_return valid_answer();
  };
  auto stopped = run(reading_key_points(db(), std::move(beating), slow));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kReadingReplacedText);
  EXPECT_FALSE(finished);
  EXPECT_EQ(stored_steps(), 0);
}

TEST_F(KeyPointsStepTest, AHeartbeatRefreshesTheReadingWhileTheRequestRuns) {
  // An old start time of 1 makes a refresh visible, since a beat writes a later one.
  exec("UPDATE jobs SET data=json_set(data,'$.content.reading.started_at',1) WHERE id='j'");
  KeyPointsStep beating = step();
  beating.heartbeat = 20ms;
  KeyPointsRequest slow = [](std::string, Value) -> boost::asio::awaitable<KeyPointsAnswer> {
    // With a beat every 20 ms, a request of 70 ms leaves room for several.
    co_await runtime::sleep_for(70ms);
    co_return valid_answer();
  };
  auto points = run(reading_key_points(db(), std::move(beating), slow));
  ASSERT_TRUE(points.has_value()) << points.error();
  EXPECT_GT(query<std::int64_t>("SELECT json_extract(data,'$.content.reading.started_at') FROM jobs WHERE id='j'"),
            1);
}

TEST_F(KeyPointsStepTest, AValidAnswerAfterTheTokenChangedIsNotStored) {
  // No beat falls due in this short request, so the change is found only when the answer is to be
  // stored. That is why the error differs from the one a heartbeat gives.
  KeyPointsRequest taking_over = [&](std::string, Value) -> boost::asio::awaitable<KeyPointsAnswer> {
    co_await take_over_reading();
    co_return valid_answer();
  };
  auto refused = run(reading_key_points(db(), step(), taking_over));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kReadingUpdatedText);
  EXPECT_EQ(stored_steps(), 0);
}

}  // namespace
}  // namespace vurn::integrations::reading
