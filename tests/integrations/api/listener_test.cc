/*
 * Runs the listener that follows the server settings: it binds, moves to another port, stops and
 * retries while the tests change the settings through TestCore. Its work shows in three places:
 * the status it publishes to the core, the answer of a port to a health request, and its log
 * lines. Since it acts on the runtime's threads, the tests wait with eventually before they look
 * at a result. The listener must be cancelled and finished before ApiTest takes down the core,
 * which TearDown sees to.
 */
#include "integrations/api/listener.h"

#include "integrations/api/api_fixture.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_clock.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vurn::integrations::api {
namespace {

using namespace std::chrono_literals;
using domain::model::ServerSettings;
using vurn::testing::eventually;
namespace asio = boost::asio;
namespace http = boost::beast::http;

class ListenerTest : public testing::ApiTest {
 protected:
  void TearDown() override {
    // False when the test never started a listener; done_ then has no shared state and must not be
    // waited on.
    if (running_) {
      asio::post(runtime_->executor(), [this] { cancel_.emit(asio::cancellation_type::terminal); });
      // Waits for the coroutine to end without get(), which would rethrow an error that the
      // cancelled coroutine ended with. Only then may the base class release the core.
      EXPECT_EQ(done_.wait_for(10s), std::future_status::ready);
    }
    ApiTest::TearDown();
  }
  void start_listener(ServerSettings settings) {
    // Set before the coroutine starts, so the listener's first look already finds these settings.
    core_->set_settings(std::move(settings));
    done_ = asio::co_spawn(boost::asio::make_strand(runtime_->executor()), serve_local_api(core_),
                           asio::bind_cancellation_slot(cancel_.slot(), asio::use_future));
    running_ = true;
  }
  // Gives 0 when nothing accepts on the port, so one helper tells serving from stopped.
  int health_status(std::uint16_t port) {
    return testing::http_request(port, http::verb::get, "/v1/health", testing::bearer()).status;
  }
  ServerSettings on(std::uint16_t port) { return ServerSettings{true, "127.0.0.1", port}; }

  asio::cancellation_signal cancel_;
  std::future<void> done_;
  bool running_ = false;
};

TEST_F(ListenerTest, FollowsTheSettingsThroughRebindsAndDisabling) {
  const std::uint16_t first = vurn::testing::free_loopback_port();
  start_listener(on(first));
  // Waits on the core's status and not on a health request, which would use up part of the 120
  // requests counted next.
  ASSERT_TRUE(eventually([&] { return core_->status().running; }));
  EXPECT_EQ(core_->status(), (ApiStatus{true, on(first), std::nullopt}));
  for (int i = 0; i < 120; ++i) ASSERT_EQ(health_status(first), 200) << i;  // the source limit
  // Requests 1 to 120 were allowed; this is the 121st.
  ASSERT_EQ(health_status(first), 429);

  // A rebind starts with fresh counters.
  const std::uint16_t second = vurn::testing::free_loopback_port();
  core_->set_settings(on(second));
  // A 200 here also shows the fresh count, as the same token was just refused on the first port.
  ASSERT_TRUE(eventually([&] { return health_status(second) == 200; }));
  EXPECT_EQ(core_->status(), (ApiStatus{true, on(second), std::nullopt}));
  EXPECT_EQ(health_status(first), 0);  // the old socket no longer accepts

  core_->set_settings(ServerSettings{false, "127.0.0.1", second});
  ASSERT_TRUE(eventually([&] { return health_status(second) == 0; }));
  // Waited for separately: the port may stop answering before the status is published.
  ASSERT_TRUE(eventually([&] { return core_->status() == ApiStatus{}; }));

  core_->set_settings(on(second));
  EXPECT_TRUE(eventually([&] { return health_status(second) == 200; }));
}

TEST_F(ListenerTest, DisabledItPublishesNoChangeAndASettingsWriteBindsAtOnce) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  core_->set_clock(clock);
  start_listener(ServerSettings{false, "127.0.0.1", vurn::testing::free_loopback_port()});
  // Once the listener waits on the test clock it has dealt with the first settings, so the change
  // count read below is a stable baseline.
  clock->await_waits(1);
  EXPECT_EQ(core_->status(), ApiStatus{});
  const int changes = core_->changes();
  // The waits add up over the test: the one seen above is the first, pass 1 ends at the second and
  // pass 3 at the fourth. Each advance must therefore have woken the listener and let it go back
  // to sleep.
  for (std::uint64_t pass = 1; pass <= 3; ++pass) {
    clock->advance(45s);  // the 30 s recheck's beat lies 15 to 45 s ahead
    clock->await_waits(pass + 1);  // the recheck has looked and waits again
  }
  // Three rechecks while disabled must not publish the same status again.
  EXPECT_EQ(core_->changes(), changes);

  // Enabled by a settings write, it binds with the clock standing still.
  const std::uint16_t port = vurn::testing::free_loopback_port();
  core_->set_settings(on(port));
  // eventually runs on real time while the test clock is no longer advanced, so the periodic
  // recheck cannot be what binds the port.
  EXPECT_TRUE(eventually([&] { return health_status(port) == 200; }));
  EXPECT_EQ(core_->status(), (ApiStatus{true, on(port), std::nullopt}));

  // Disabled again by a write, likewise.
  core_->set_settings(ServerSettings{false, "127.0.0.1", port});
  EXPECT_TRUE(eventually([&] { return health_status(port) == 0; }));
}

TEST_F(ListenerTest, RequestUnderWayFinishesAcrossARebind) {
  const std::uint16_t first = vurn::testing::free_loopback_port();
  start_listener(on(first));
  ASSERT_TRUE(eventually([&] { return health_status(first) == 200; }));
  core_->hold_ingests(true);
  // Runs on a thread of its own, because http_request blocks until the reply and the test must
  // change the settings meanwhile.
  auto slow = std::async(std::launch::async, [&] {
    return testing::http_request(first, http::verb::post, "/v1/speak", testing::json_request(),
                                 R"({"text":"under way"})");
  });
  // The rebind must not start before the request has reached the core; otherwise the test would
  // not cover a request in progress.
  ASSERT_TRUE(eventually([&] { return core_->ingests_begun() == 1; }));
  const std::uint16_t second = vurn::testing::free_loopback_port();
  core_->set_settings(on(second));
  EXPECT_TRUE(eventually([&] { return !core_->status().running; }));
  // Stopped while the request is still held: the drain waits for it.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  core_->hold_ingests(false);
  // The reply still arrives over the connection to the first port, after the settings have moved
  // on.
  EXPECT_EQ(slow.get().status, 202);
  EXPECT_TRUE(eventually([&] { return health_status(second) == 200; }));
}

// The listener's own log lines since the last call.
std::vector<std::string> listener_lines() {
  std::vector<std::string> lines;
  // take() empties the captured log, so lines that belong to others are dropped here as well and
  // the next call starts afresh.
  for (std::string& line : test::CapturedLog::get().take()) {
    if (line.find(" LOCAL_API_") != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

TEST_F(ListenerTest, APortInUseIsRetriedUntilItIsFree) {
  // Discards lines left from before, so the exact comparisons below see this test's lines only.
  listener_lines();
  asio::io_context io;
  // Port 0 lets the system choose, and the acceptor keeps the port taken until it is reset.
  auto holder = std::make_unique<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = holder->local_endpoint().port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  start_listener(on(port));
  ASSERT_TRUE(eventually([&] { return core_->status().error.has_value(); }));
  const ApiStatus failed = core_->status();
  EXPECT_FALSE(failed.running);
  EXPECT_EQ(failed.bound, std::nullopt);
  EXPECT_EQ(*failed.error, "无法监听 " + address + "：Address already in use");
  // A second failed attempt is not logged again.
  const int changes = core_->changes();
  // The failure was already published when the count was read, so a further change means the
  // listener has tried again. The limit of 8 s leaves room for its pause between attempts.
  ASSERT_TRUE(eventually([&] { return core_->changes() > changes; }, 8s));
  // One line for at least two failed attempts. This call also empties the log, which is why the
  // last comparison finds the bound line alone.
  EXPECT_EQ(listener_lines(),
            std::vector<std::string>{"vurn_desktop_lib::integrations::api LOCAL_API_BIND_FAILED; address=" + address +
                                     " error=" + *failed.error});
  holder.reset();
  ASSERT_TRUE(eventually([&] { return core_->status().running; }, 8s));
  // Success must clear the earlier error along with setting running.
  EXPECT_EQ(core_->status().error, std::nullopt);
  EXPECT_EQ(health_status(port), 200);
  EXPECT_EQ(listener_lines(),
            std::vector<std::string>{"vurn_desktop_lib::integrations::api LOCAL_API_BOUND; address=" + address});
}

TEST_F(ListenerTest, AHostThatResolvesToNothingIsReported) {
  // The .invalid domain is reserved and never resolves, so the attempt fails before any port is
  // bound.
  start_listener(ServerSettings{true, "no-such-host.invalid", 17654});
  ASSERT_TRUE(eventually([&] { return core_->status().error.has_value(); }));
  // Only the start is compared, since the rest is the resolver's own message and differs between
  // systems.
  EXPECT_TRUE(core_->status().error->starts_with("无法监听 no-such-host.invalid:17654："));
}

}  // namespace
}  // namespace vurn::integrations::api
