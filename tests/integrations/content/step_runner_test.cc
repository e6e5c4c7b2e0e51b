#include "integrations/content/step_runner.h"

#include "pipeline_fixture.h"
#include "storage/stores/content/steps.h"
#include "storage/stores/jobs/load_job.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vurn::integrations::content::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class StepRunnerTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    save_job("job-1");
    const ContentInput in = input("job-1", {});
    budget_.emplace(in.service);
    context_ = ContentStepContext{&db(), "job-1", "attempt-1", "key-1", &*budget_, fallback_chat_call(),
                                  std::chrono::seconds(30)};
  }

  // A merge step whose answer must say `wanted`.
  ContentResult<Value> merge(std::string label, std::string wanted) {
    StepValidator validate = [wanted](Value& answer) -> std::optional<std::string> {
      if (member(answer, "summary") == wanted) return std::nullopt;
      return std::string("answer was not ") + wanted;
    };
    return run(run_content_step(context_, std::move(label), "sys", Value(Object{{"facts", Value(Array{})}}),
                                std::move(validate)));
  }

  // The model answers these summaries in turn.
  void answers(std::vector<std::string> summaries, std::chrono::milliseconds delay = {}) {
    auto queue = std::make_shared<std::vector<std::string>>(std::move(summaries));
    auto next = std::make_shared<std::size_t>(0);
    inject([queue, next, delay](const test::ChatRequest&, int) {
      auto answer = test::chat_reply(Value(Object{{"summary", Value((*queue)[std::min(*next, queue->size() - 1)])}}));
      ++*next;
      answer.delay_before_head = delay;
      return answer;
    });
  }

  void set_attempt(std::string attempt) {
    auto body = [attempt](storage::sqlite::Connection& c) -> Result<void> {
      auto job = storage::db_jobs::load_job(c, "job-1");
      if (!job) return std::unexpected(job.error());
      job->summary_retry.attempt_id = attempt;
      return storage::db_jobs::save_job(c, *job);
    };
    ASSERT_TRUE(on_db(std::move(body)));
  }

  std::optional<ContentCallBudget> budget_;
  ContentStepContext context_;
};

TEST_F(StepRunnerTest, ARejectedAnswerGetsOneCorrectionAndTheAcceptedOneIsStoredAndReused) {
  answers({"坏", "好"});
  auto answer = merge("merging:0:0", "好");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(member(*answer, "summary"), "好");
  EXPECT_EQ(budget_->calls(), 2u);
  const auto requests = chat_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::read_chat_request(requests[1])->system,
            "sys\nPrevious output failed validation: answer was not 好. Return corrected JSON using only supplied "
            "facts; preserve their supported constraints and uncertainty. Do not invent missing details or drop "
            "distinct messages.");
  auto lines = test::CapturedLog::get().take();
  const std::string target(kContentTarget);
  EXPECT_THAT(lines, Contains(target + " CONTENT_STEP_STARTED attempt=attempt-1 stage=merging correction=false"));
  EXPECT_THAT(lines, Contains(target + " CONTENT_STEP_STARTED attempt=attempt-1 stage=merging correction=true"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("CONTENT_STEP_VALIDATED") != std::string::npos; }),
            1);

  // Stored: the same step costs nothing.
  auto again = merge("merging:0:0", "好");
  ASSERT_TRUE(again);
  EXPECT_EQ(chat_.requests().size(), 2u);
  EXPECT_EQ(budget_->calls(), 2u);
  EXPECT_THAT(test::CapturedLog::get().take(),
              Contains(target + " CONTENT_CACHE_HIT attempt=attempt-1 stage=merging"));

  // A stored answer that no longer passes goes, with the compression, and
  // the step is asked again.
  auto save = run(storage::db_content::save_content_step(db(), "job-1", "key-1", "compressing:once", "attempt-1",
                                                         Value(Object{{"summary", Value("x")}})));
  ASSERT_TRUE(save && *save);
  answers({"新"});
  auto changed = merge("merging:0:0", "新");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(chat_.requests().size(), 3u);
  EXPECT_EQ(stored_steps("job-1"), 1);
}

TEST_F(StepRunnerTest, AnAnswerRejectedTwiceEndsTheStepWithItsMessage) {
  answers({"坏"});
  auto answer = merge("merging:0:0", "好");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "answer was not 好");
  EXPECT_EQ(answer.error().kind(), ProviderErrorKind::InvalidResponse);
  EXPECT_EQ(chat_.requests().size(), 2u);
  // Other kinds of step get no correction.
  auto reading = run(run_content_step(context_, "reading:1", "sys", Value(Object{}),
                                      [](Value&) { return std::optional<std::string>("no"); }));
  ASSERT_FALSE(reading);
  EXPECT_EQ(chat_.requests().size(), 3u);
  EXPECT_EQ(stored_steps("job-1"), 0);
}

TEST_F(StepRunnerTest, ASupersededAttemptStopsBeforeAnyCall) {
  set_attempt("attempt-2");
  auto answer = merge("merging:0:0", "好");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "整理任务已更新，旧步骤已停止");
  EXPECT_TRUE(answer.error().stopped);
  EXPECT_TRUE(chat_.requests().empty());
}

TEST_F(StepRunnerTest, TheNinetySeventhCallFailsWhileStoredStepsAreStillServed) {
  answers({"好"});
  ASSERT_TRUE(merge("merging:0:0", "好"));
  for (std::uint64_t i = 1; i < kContentCallLimit; ++i) ASSERT_TRUE(budget_->charge("x"));
  ASSERT_TRUE(merge("merging:0:0", "好"));
  auto over = merge("merging:0:1", "好");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), kStepBudgetText);
  EXPECT_FALSE(over.error().stopped);
  EXPECT_EQ(chat_.requests().size(), 1u);
}

TEST_F(StepRunnerTest, TooLargeAnInputIsNeverSent) {
  auto answer = run(run_content_step(context_, "merging:0:0", "sys",
                                     Value(Object{{"facts", Value(Array{Value(std::string(24000, 'a'))})}}),
                                     [](Value&) { return std::optional<std::string>(); }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kStepInputTooLargeText);
  EXPECT_TRUE(chat_.requests().empty());
}

TEST_F(StepRunnerTest, TheHeartbeatKeepsASlowCallAliveUntilTheAttemptChanges) {
  context_.heartbeat = std::chrono::milliseconds(100);
  answers({"好"}, std::chrono::milliseconds(450));
  auto slow = merge("merging:0:0", "好");
  ASSERT_TRUE(slow) << slow.error().message();

  answers({"好"}, std::chrono::milliseconds(1500));
  StepValidator validate = [](Value&) { return std::optional<std::string>(); };
  auto pending = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_->executor()),
      run_content_step(context_, "merging:0:1", "sys", Value(Object{{"facts", Value(Array{})}}), validate),
      boost::asio::use_future);
  // The call is in flight once the model has its request.
  for (int i = 0; i < 1000 && chat_.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(chat_.requests().size(), 2u);
  const auto changed_at = std::chrono::steady_clock::now();
  set_attempt("attempt-2");
  auto stopped = pending.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "整理任务已更新，旧步骤已停止");
  EXPECT_TRUE(stopped.error().stopped);
  // Ended at the next heartbeat, not when the answer came.
  EXPECT_LT(std::chrono::steady_clock::now() - changed_at, std::chrono::milliseconds(1000));
  EXPECT_EQ(stored_steps("job-1"), 1);
}

}  // namespace
}  // namespace vurn::integrations::content::testing
