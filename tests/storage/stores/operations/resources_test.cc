/*
 * Checks the resources recorded for an operation and the coroutine that waits until its
 * cancellation is requested. Resources are written through record_operation_resource or copied to
 * further operations by the two link functions, then read back through get_operation or plain SQL.
 * The waiting tests run the coroutine on the runtime while the test thread moves a test clock, so
 * each advance must come after the coroutine has begun its pause.
 */
#include "storage/stores/operations/resources.h"

#include "runtime/timer.h"
#include "storage/stores/operations/lifecycle.h"
#include "support/service_db_fixture.h"
#include "support/test_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vurn::storage::db_operations {
namespace {

// The waits for a cancellation poll on the database's clock, which the test
// moves on.
class ResourcesTest : public db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    clock_ = time_;
    ServiceDbTest::SetUp();
    // Resource rows refer to an operation by foreign key, so the operations have to exist first.
    // All three are running, the state in which a cancel leaves a request and does not end the
    // operation.
    exec("INSERT INTO control_operations VALUES('op1','owner','k1','m','f','running',1,1),"
         "('op2','owner','k2','m','f','running',1,1),('op3','owner','k3','m','f','running',1,1)");
  }
  Result<void> record(std::optional<std::string> op, std::string id, std::string kind = "job",
                      std::string relation = "created") {
    // Captures by value, so the body owns its strings and does not depend on the helper's
    // arguments when it runs.
    auto body = [=](sqlite::Connection& c) { return record_operation_resource(c, op, kind, id, relation); };
    return on_db(std::move(body));
  }
  std::vector<OperationResource> resources(const std::string& op) {
    auto got = run(get_operation(db(), op));
    EXPECT_TRUE(got && got->has_value());
    return got && *got ? (*got)->resources : std::vector<OperationResource>{};
  }
  std::int64_t rows() { return query<std::int64_t>("SELECT COUNT(*) FROM operation_resources"); }
  // wait_for_cancellation on the runtime; the future is ready once it returned.
  std::future<void> start_wait(std::string op) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                 wait_for_cancellation(db(), std::move(op)), boost::asio::use_future);
  }
  // The limit here is real time, not the test clock. A short one shows that the wait is still
  // pending, and a long one only guards against a hang.
  static bool returned(std::future<void>& wait, std::chrono::milliseconds within) {
    return wait.wait_for(within) == std::future_status::ready;
  }

  std::shared_ptr<vurn::testing::TestClock> time_ = std::make_shared<vurn::testing::TestClock>();
};

TEST_F(ResourcesTest, ResourceIdentityIsChecked) {
  // 64 characters of 3 bytes and 64 of 1 byte make 256 bytes but only 128 characters. One more "a"
  // is refused, so the limit of 256 counts bytes.
  std::string multibyte;
  for (int i = 0; i < 64; ++i) multibyte += "令";  // 192 bytes
  multibyte += std::string(64, 'a');               // 256
  struct Case {
    std::string id;
    bool accepted;
  };
  // Besides the length, an empty id and ids with control characters are refused: tab, DEL and
  // U+0085, which takes two bytes in UTF-8.
  const Case cases[] = {{multibyte, true},         {multibyte + "a", false}, {"", false},
                        {"a\tb", false},           {"a\u0085b", false},      {"a\x7f", false},
                        {"job-1", true}};
  for (const Case& c : cases) {
    auto recorded = record("op1", c.id);
    EXPECT_EQ(recorded.has_value(), c.accepted) << c.id;
    if (!recorded) {
      EXPECT_EQ(recorded.error().message(), "Invalid operation resource identity");
    }
  }
  EXPECT_EQ(rows(), 2);
}

TEST_F(ResourcesTest, RecordingIsIdempotentSortedAndNeedsAnOperation) {
  // Work done outside an operation passes no id; that succeeds and records nothing.
  EXPECT_TRUE(record(std::nullopt, "job-1"));
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(record("no-such-op", "job-1"));  // the foreign key
  ASSERT_TRUE(record("op1", "r1", "playback_run", "result"));
  ASSERT_TRUE(record("op1", "j1", "job", "result"));
  ASSERT_TRUE(record("op1", "j1", "job", "created"));
  ASSERT_TRUE(record("op1", "j1", "job", "created"));
  // Four calls left three rows, as the repeated one was absorbed, while the same job under another
  // relation is a row of its own. The order is by kind, id and relation, not by time of recording:
  // r1 was written first and comes last.
  EXPECT_EQ(resources("op1"), (std::vector<OperationResource>{
                                  {"job", "j1", "created"}, {"job", "j1", "result"}, {"playback_run", "r1", "result"}}));
  ASSERT_TRUE(run(record_operation_resource(db(), "op2", "settings", "singleton", "target")));
  EXPECT_EQ(resources("op2"), (std::vector<OperationResource>{{"settings", "singleton", "target"}}));
}

TEST_F(ResourcesTest, LinksFollowTheOperationsThatCreatedTheJobOrRecordedTheReview) {
  // No operation created this job, so there is nothing to link, which is not an error.
  ASSERT_TRUE(on_db([](sqlite::Connection& c) { return link_playback_run_to_operation(c, "orphan", "run-0"); }));
  EXPECT_EQ(rows(), 0);
  ASSERT_TRUE(record("op1", "job-1"));
  ASSERT_TRUE(record("op2", "job-1"));
  // op3 merely has the job as its target, so the run is linked to op1 and op2, which created it.
  ASSERT_TRUE(record("op3", "job-1", "job", "target"));
  ASSERT_TRUE(on_db([](sqlite::Connection& c) { return link_playback_run_to_operation(c, "job-1", "run-1"); }));
  EXPECT_EQ(query<std::string>("SELECT group_concat(operation_id,',') FROM (SELECT operation_id FROM "
                               "operation_resources WHERE kind='playback_run' AND resource_id='run-1' AND "
                               "relation='created' ORDER BY operation_id)"),
            "op1,op2");

  ASSERT_TRUE(record("op1", "rev-1", "mail_review", "created"));
  // A review counts under "result" as well as "created", unlike the job link above, so op1 and op3
  // both receive the resulting job.
  ASSERT_TRUE(record("op3", "rev-1", "mail_review", "result"));
  ASSERT_TRUE(on_db([](sqlite::Connection& c) { return link_review_result_job(c, "rev-1", "sum-1"); }));
  EXPECT_EQ(query<std::string>("SELECT group_concat(operation_id,',') FROM (SELECT operation_id FROM "
                               "operation_resources WHERE kind='job' AND resource_id='sum-1' AND relation='result' "
                               "ORDER BY operation_id)"),
            "op1,op3");
}

TEST_F(ResourcesTest, WaitSeesAnEarlierRequestAtItsFirstQuestion) {
  ASSERT_TRUE(run(cancel_operation(db(), "op1")));
  auto wait = start_wait("op1");
  // The pause must have begun before the clock moves; otherwise it would start from the later time
  // and the sums below would be off.
  time_->await_waits(1);
  // One millisecond short of the interval: the coroutine pauses before it first asks, even though
  // the request is already stored.
  time_->advance(kCancellationPollInterval - std::chrono::milliseconds(1));
  EXPECT_FALSE(returned(wait, std::chrono::milliseconds(50)));  // not before the first question
  time_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned(wait, std::chrono::seconds(10)));
  // A finished wait must leave no sleeper behind on the clock.
  EXPECT_EQ(time_->waiting_count(), 0);
}

TEST_F(ResourcesTest, WaitWithoutARequestKeepsWaiting) {
  auto wait = start_wait("op2");
  // Three questions answered "no": the wait begins its fourth pause.
  for (std::uint64_t asked = 1; asked <= 3; ++asked) {
    time_->await_waits(asked);
    time_->advance(kCancellationPollInterval);
  }
  time_->await_waits(4);
  // No real time is needed here, because a fourth pause that has begun already proves the third
  // answer did not end the wait.
  EXPECT_FALSE(returned(wait, std::chrono::milliseconds(0)));
  ASSERT_TRUE(run(cancel_operation(db(), "op2")));
  time_->advance(kCancellationPollInterval);
  EXPECT_TRUE(returned(wait, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vurn::storage::db_operations
