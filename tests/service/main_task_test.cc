#include "service/main_task.h"

#include <gtest/gtest.h>


#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include "control/control_server_fixture.h"
#include "platform/private_files/private_file.h"
#include "runtime/timer.h"
#include "service/service_logger.h"
#include "support/captured_log.h"
#include "support/test_clock.h"

namespace vurn::service {
namespace {

using namespace std::chrono_literals;

class FakeSystemState final : public platform::SystemState {
 public:
  domain::json::Value read() const override { return domain::json::Object{{"locked", false}}; }
};

// Records what the main task asks of the core, in order.
class FakeCore final : public MainTaskCore {
 public:
  explicit FakeCore(bool tasks_end) : tasks_end_(tasks_end) {}
  boost::asio::awaitable<void> begin_stop() override {
    record("begin_stop");
    co_return;
  }
  boost::asio::awaitable<bool> wait_tasks(std::chrono::steady_clock::time_point) override {
    record("wait_tasks");
    co_return tasks_end_;
  }
  boost::asio::awaitable<void> final_fence() override {
    record("final_fence");
    co_return;
  }
  void cancel_playback() override { record("cancel_playback"); }
  // Counted apart from the stop order.
  boost::asio::awaitable<Result<void>> collect_mail_credentials() override {
    ++collections;
    if (collection_fails) co_return fail("the owned credential VURN_MAIL_X_PASSWORD could not be removed");
    co_return Result<void>{};
  }
  std::optional<storage::Database> take_database() override {
    record("take_database");
    return std::nullopt;
  }
  std::vector<std::string> calls() {
    std::lock_guard held(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    std::lock_guard held(mutex_);
    calls_.push_back(std::move(call));
  }
  bool tasks_end_;
  std::mutex mutex_;

 public:
  std::atomic<int> collections{0};
  std::atomic<bool> collection_fails{false};

 private:
  std::vector<std::string> calls_;
};

const std::vector<std::string> kStopOrder{"begin_stop", "wait_tasks", "final_fence", "cancel_playback",
                                          "take_database"};

class MainTaskTest : public control::testing::ControlServerTest {
 protected:
  // Starts the main task over a real endpoint.
  std::future<MainTaskOutput> start(bool tasks_end, bool collection_fails = false,
                                    std::shared_ptr<control::Leases> leases = {},
                                    std::chrono::steady_clock::duration control_drain = kControlDrainDeadline) {
    auto endpoint = control::bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
    EXPECT_TRUE(endpoint);
    EXPECT_TRUE(platform::create_private_directory(root_ / "logs"));
    stop_ = std::make_shared<StopSignal>();
    server_ = std::make_shared<control::ControlServerState>(credential_, handler_, [stop = stop_] { stop->raise(); });
    server_->request_tasks = std::make_shared<runtime::TaskSet>(runtime_->executor());
    auto events = std::make_shared<control::EventBus>(128);
    context_ = std::make_shared<ServiceContext>(events, domain::installation::LaunchSpec{}, false, stop_,
                                                std::make_shared<FakeSystemState>());
    context_->leases = std::move(leases);
    core_ = std::make_shared<FakeCore>(tasks_end);
    core_->collection_fails = collection_fails;
    MainTaskInput input{std::move(*endpoint), server_, stop_, context_, core_, root_ / "logs", clock_, control_drain};
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), service_main_task(std::move(input)),
                                 boost::asio::use_future);
  }

  std::vector<std::string> service_lines() {
    std::vector<std::string> lines;
    for (std::string& line : test::CapturedLog::get().take()) {
      if (line.starts_with("vurn_desktop_lib::platform::")) lines.push_back(std::move(line));
    }
    return lines;
  }

  // Blocks until the duties have begun their `count`-th wait.
  void await_duty_wait(std::uint64_t count) { clock_->await_waits(count); }

  std::shared_ptr<vurn::testing::TestClock> clock_ = std::make_shared<vurn::testing::TestClock>();
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<control::ControlServerState> server_;
  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<FakeCore> core_;
};

TEST_F(MainTaskTest, AnAcceptedStopDrainsInOrderAndNoClientIsAcceptedAfterIt) {
  test::CapturedLog::get().take();
  auto task = start(false);
  auto client = connect();
  ASSERT_TRUE(client) << client.error().message();
  auto answer = request(*client, "service.stop");
  ASSERT_TRUE(answer);
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  const MainTaskOutput output = task.get();
  EXPECT_FALSE(output.accept_failed);
  EXPECT_FALSE(output.database);
  EXPECT_EQ(core_->calls(), kStopOrder);
  // The core's tasks outlived their 3 s; without a native host its loop cannot be stopped.
  EXPECT_EQ(service_lines(),
            (std::vector<std::string>{
                "vurn_desktop_lib::platform::windows_service WORKER_DRAIN_DEADLINE; effect=unknown",
                "vurn_desktop_lib::platform::session NATIVE_LOOP_STOP_FAILED; detail=redacted"}));
  EXPECT_FALSE(connect());
}

// A request under way when the stop comes is answered on its connection
// before the connection closes: what it changed, its client is told.
TEST_F(MainTaskTest, ARequestUnderWayAtTheStopIsAnsweredBeforeItsConnectionCloses) {
  auto task = start(true);
  auto client = connect();
  ASSERT_TRUE(client) << client.error().message();
  auto answer = boost::asio::co_spawn(runtime_->executor(), client->request("echo", domain::json::Object{{"hold", true}}),
                                      boost::asio::use_future);
  for (int i = 0; i < 500 && handler_->held() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(handler_->held(), 1);
  stop_->raise();
  const auto stopping = [&] {
    const auto calls = core_->calls();
    return std::find(calls.begin(), calls.end(), "begin_stop") != calls.end();
  };
  for (int i = 0; i < 500 && !stopping(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stopping());
  // Long enough for a stop that does not wait to have closed the connection.
  std::this_thread::sleep_for(200ms);
  handler_->release_held();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  const auto answered = answer.get();
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(*answered, domain::json::Value(domain::json::Object{{"hold", true}}));
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(core_->calls(), kStopOrder);
}

TEST_F(MainTaskTest, TheCredentialCleanUpRunsAtOnceAndItsFailureIsLoggedWithoutDetail) {
  test::CapturedLog::get().take();
  auto task = start(true, true);
  for (int i = 0; i < 500 && core_->collections.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  stop_->raise();
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(core_->collections.load(), 1);
  const std::vector<std::string> lines = service_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "vurn_desktop_lib::platform::windows_service MAIL_CREDENTIAL_CLEANUP_PENDING; detail=redacted"),
            lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("VURN_MAIL_X"), std::string::npos) << line;
}

TEST_F(MainTaskTest, ARequestTaskThatOutlivesItsDrainDeadlineIsLeftBehind) {
  test::CapturedLog::get().take();
  EXPECT_EQ(kControlDrainDeadline, 3s);
  auto task = start(true, false, {}, 100ms);
  // Aborted while it waits, it is caught in a blocking step until the stop has ended.
  std::promise<void> release;
  server_->request_tasks->spawn([](std::shared_future<void> held) -> boost::asio::awaitable<void> {
    try {
      co_await runtime::sleep_for(1h);
    } catch (...) {
    }
    held.wait();
  }(release.get_future().share()));
  stop_->raise();
  const auto ended = task.wait_for(10s);
  release.set_value();
  ASSERT_EQ(ended, std::future_status::ready);
  EXPECT_FALSE(task.get().accept_failed);
  EXPECT_EQ(core_->calls(), kStopOrder);
  const auto lines = service_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "vurn_desktop_lib::platform::windows_service CONTROL_DRAIN_DEADLINE; effect=unknown"),
            lines.end());
}

TEST_F(MainTaskTest, TheDutyRemovesLapsedLeasesAndTheirPreview) {
  auto leases = std::make_shared<control::Leases>();
  const auto lapsed = clock_->steady_now() - 16s;
  control::RequestContext owner;
  owner.connection_id = "quiet";
  owner.alive = std::make_shared<std::atomic<bool>>(true);
  owner.gui = true;
  leases->renew("quiet", true, true, false, lapsed);
  ASSERT_TRUE(leases->claim(owner, "s1", lapsed));
  leases->renew("beating", true, true, false, clock_->steady_now());
  auto task = start(true, false, leases);
  await_duty_wait(1);
  EXPECT_FALSE(leases->preview_held());
  EXPECT_TRUE(leases->is_visible("beating", clock_->steady_now()));
  // The lapsed client lease is gone: a fresh claim for it finds no lease.
  EXPECT_FALSE(leases->claim(owner, "s2", lapsed));
  stop_->raise();
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
}

// Nothing but the first lapse wakes the duties: time that passes before it
// starts no wait of their own, a new lease wakes them to plan again, and the
// lease goes at its own expiry.
TEST_F(MainTaskTest, TheLeaseDutyWaitsForTheFirstLapseAndForNewLeases) {
  auto leases = std::make_shared<control::Leases>();
  auto task = start(true, false, leases);
  await_duty_wait(1);
  leases->renew("first", true, true, false, clock_->steady_now());
  await_duty_wait(2);
  const std::uint64_t begun = clock_->waits_begun();

  clock_->advance(std::chrono::duration_cast<std::chrono::milliseconds>(control::kLeaseLength) - 1ms);
  leases->renew("second", true, true, false, clock_->steady_now());
  await_duty_wait(begun + 1);
  EXPECT_EQ(clock_->waits_begun(), begun + 1);  // the new lease's wake alone
  EXPECT_TRUE(leases->is_visible("first", clock_->steady_now()));

  clock_->advance(1ms);
  await_duty_wait(begun + 2);
  EXPECT_FALSE(leases->is_visible("first", clock_->steady_now() - 1ms));  // removed, not only lapsed
  EXPECT_TRUE(leases->is_visible("second", clock_->steady_now()));
  stop_->raise();
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
}

// A process log is looked at on the beat after it was written, not on every
// beat: time alone starts no wait, the write wakes the duties and the beat
// after it trims the file.
TEST_F(MainTaskTest, AProcessLogIsTrimmedOnTheBeatAfterItIsWritten) {
  const std::string logs = root_ / "logs";
  auto task = start(true);
  await_duty_wait(1);
  const std::uint64_t begun = clock_->waits_begun();
  clock_->advance(30s);
  const std::string path = logs + "/service-stderr.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(kLogRotationBytes + 1, 'x');
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  await_duty_wait(begun + 1);
  EXPECT_EQ(clock_->waits_begun(), begun + 1);
  EXPECT_EQ(std::filesystem::file_size(path), kLogRotationBytes + 1);

  // The beat lies half a beat to one and a half beats after the write was seen.
  clock_->advance(499ms);
  EXPECT_EQ(std::filesystem::file_size(path), kLogRotationBytes + 1);
  clock_->advance(1001ms);
  await_duty_wait(begun + 2);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  stop_->raise();
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vurn::service
