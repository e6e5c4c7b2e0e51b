/*
 * Runs single content steps and checks how an answer is served from the store, asked for,
 * corrected, refused or stopped. SetUp saves the job first and then builds the context, which
 * points to the test's database and call budget, so both must live as long as steps run with it. A
 * test queues or holds the model's answers, runs a step with a validator, and reads the effect
 * from the request count, the budget, the stored steps and the log. The last test replaces the
 * clock to drive heartbeats by hand.
 */
#include "integrations/content/step_runner.h"

#include "pipeline_fixture.h"
#include "storage/stores/content/steps.h"
#include "storage/stores/jobs/load_job.h"

#include "support/test_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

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
    // The context keeps a pointer to the budget inside the optional, so the budget has to be built
    // first.
    budget_.emplace(in.service);
    context_ = ContentStepContext{&db(), "job-1", "attempt-1", "key-1", &*budget_, fallback_chat_call(),
                                  std::chrono::seconds(30)};
  }

  // A merge step whose answer must say `wanted`.
  ContentResult<Value> merge(std::string label, std::string wanted) {
    // No text means accepted; a returned text is the reason for the rejection, which goes into the
    // correction prompt and becomes the error if the correction is rejected as well.
    StepValidator validate = [wanted](Value& answer) -> std::optional<std::string> {
      if (member(answer, "summary") == wanted) return std::nullopt;
      return std::string("answer was not ") + wanted;
    };
    return run(run_content_step(context_, std::move(label), "sys", Value(Object{{"facts", Value(Array{})}}),
                                std::move(validate)));
  }

  // The model answers these summaries in turn.
  void answers(std::vector<std::string> summaries) {
    // The handler copies the fault for each request, so the queue and the position are shared
    // through pointers; an index held by value would start at 0 every time.
    auto queue = std::make_shared<std::vector<std::string>>(std::move(summaries));
    auto next = std::make_shared<std::size_t>(0);
    inject([queue, next](const test::ChatRequest&, int) {
      // Past the end the last summary repeats, so a single entry answers both the first call and
      // its correction.
      auto answer = test::chat_reply(Value(Object{{"summary", Value((*queue)[std::min(*next, queue->size() - 1)])}}));
      ++*next;
      return answer;
    });
  }

  // The model answers `summary` once `released` is ready.
  void held_answers(std::string summary, std::shared_future<void> released) {
    inject([summary, released](const test::ChatRequest&, int) {
      // This blocks the thread that serves the request, so the future has to become ready before
      // the server can finish.
      released.wait();
      return test::chat_reply(Value(Object{{"summary", Value(summary)}}));
    });
  }

  void set_attempt(std::string attempt) {
    auto body = [attempt](storage::sqlite::Connection& c) -> Result<void> {
      // Loading the row first keeps the rest of the job as it was; the attempt is the one field
      // changed here.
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
  // The stored answer is 好 and the validator now wants 新, so the merge is dropped along with the
  // compression saved above; one new call then leaves one stored step.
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
  // Two calls for the merge and one for the reading step.
  EXPECT_EQ(chat_.requests().size(), 3u);
  EXPECT_EQ(stored_steps("job-1"), 0);
}

TEST_F(StepRunnerTest, ASupersededAttemptStopsBeforeAnyCall) {
  set_attempt("attempt-2");
  // The context still carries attempt-1 while the row now says attempt-2; the stopped flag tells
  // this end from a provider failure.
  auto answer = merge("merging:0:0", "好");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "整理任务已更新，旧步骤已停止");
  EXPECT_TRUE(answer.error().stopped);
  EXPECT_TRUE(chat_.requests().empty());
}

TEST_F(StepRunnerTest, TheNinetySeventhCallFailsWhileStoredStepsAreStillServed) {
  answers({"好"});
  ASSERT_TRUE(merge("merging:0:0", "好"));
  // The merge used one call, and the loop charges the rest directly without sending anything, so
  // the limit is reached exactly: the stored step still succeeds and the next new one fails.
  for (std::uint64_t i = 1; i < kContentCallLimit; ++i) ASSERT_TRUE(budget_->charge("x"));
  ASSERT_TRUE(merge("merging:0:0", "好"));
  auto over = merge("merging:0:1", "好");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), kStepBudgetText);
  EXPECT_FALSE(over.error().stopped);
  EXPECT_EQ(chat_.requests().size(), 1u);
}

TEST_F(StepRunnerTest, TooLargeAnInputIsNeverSent) {
  // The validator accepts anything, so a refusal here can only come from the size of the 24000
  // character fact.
  auto answer = run(run_content_step(context_, "merging:0:0", "sys",
                                     Value(Object{{"facts", Value(Array{Value(std::string(24000, 'a'))})}}),
                                     [](Value&) { return std::optional<std::string>(); }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kStepInputTooLargeText);
  EXPECT_TRUE(chat_.requests().empty());
}

// Holds the model's answers until it is opened; it opens when it goes, so
// that the loopback server's thread never outlives the test waiting.
struct AnswerGate {
  void open() {
    // A promise takes its value once and throws on a second try; the flag lets the destructor run
    // after an explicit open().
    if (!open_) released_.set_value();
    open_ = true;
  }
  ~AnswerGate() { open(); }
  std::promise<void> released_;
  std::shared_future<void> opened = released_.get_future().share();
  bool open_ = false;
};

TEST_F(StepRunnerTest, TheHeartbeatKeepsASlowCallAliveUntilTheAttemptChanges) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  const std::chrono::milliseconds beat(100);
  context_.heartbeat = beat;
  context_.clock = clock;
  StepValidator validate = [](Value&) { return std::optional<std::string>(); };
  const auto step = [&](std::string label) {
    // The step runs on the runtime's threads, so the test thread stays free to move the clock and
    // open the gate.
    return boost::asio::co_spawn(
        boost::asio::make_strand(runtime_->executor()),
        run_content_step(context_, std::move(label), "sys", Value(Object{{"facts", Value(Array{})}}), validate),
        boost::asio::use_future);
  };
  // Until the step waits for its next beat, or has ended.
  const auto next_wait = [&](auto& running, std::uint64_t count) {
    // The clock should move only once the step is waiting for its beat. The second condition ends
    // the loop if the step is over and will begin no further wait; the caller checks for that
    // afterwards.
    while (clock->waits_begun() < count && running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
  };

  // Three beats pass before the model answers; each finds the attempt as it was.
  AnswerGate slow_answer;
  held_answers("好", slow_answer.opened);
  auto slow = step("merging:0:0");
  for (std::uint64_t beats = 1; beats <= 3; ++beats) {
    next_wait(slow, beats);
    ASSERT_NE(slow.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ended before beat " << beats;
    clock->advance(beat);
  }
  // A fourth wait begins after the third beat has been handled, so reaching it shows that the beat
  // let the call go on.
  next_wait(slow, 4);
  ASSERT_NE(slow.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a beat ended the call";
  slow_answer.open();
  auto answered = slow.get();
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(member(*answered, "summary"), "好");

  // The attempt changes while the model still holds its answer: the next beat ends the step.
  AnswerGate never_answered;
  held_answers("好", never_answered.opened);
  // The count carries on from the first step, so it is read before the second one starts; the new
  // step's first wait is then number waits + 1.
  const std::uint64_t waits = clock->waits_begun();
  auto pending = step("merging:0:1");
  for (int i = 0; i < 1000 && chat_.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(chat_.requests().size(), 2u);  // the call is in flight
  next_wait(pending, waits + 1);
  // The row is changed before the clock moves, so the beat that follows finds the new attempt.
  set_attempt("attempt-2");
  clock->advance(beat);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the beat did not end the step";
  auto stopped = pending.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "整理任务已更新，旧步骤已停止");
  EXPECT_TRUE(stopped.error().stopped);
  // The stored step is the first one; the stopped call leaves nothing.
  EXPECT_EQ(stored_steps("job-1"), 1);
}

}  // namespace
}  // namespace vurn::integrations::content::testing
