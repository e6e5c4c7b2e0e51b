/*
 * Runs request_desktop_open against a control server with scripted answers, checking the message
 * it ends with and how often the GUI was really asked for. A test fills a ScriptedService and
 * hands it to the fixture's open(), which starts the server, blocks until the request is over and
 * stops the server again. The call counters are read after that. Status answers decide whether an
 * open request is sent at all; the delays and the set error decide how a sent one ends.
 */
#include "service/desktop_open.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "control/control_server_fixture.h"
#include "platform/installation/development_ownership.h"
#include "runtime/timer.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using std::chrono::milliseconds;

// A service whose status answers are the test's, taken in turn (the last
// repeats), and whose open answer is set.
class ScriptedService final : public control::RequestHandler {
 public:
  std::vector<json::Value> statuses;
  milliseconds status_delay{0};
  milliseconds open_delay{0};
  std::optional<control::ControlError> open_error;
  std::atomic<int> status_calls{0};
  std::atomic<int> open_calls{0};

  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest& request,
                                                               const control::RequestContext&) override {
    if (request.method == "service.status") {
      // The number is taken before the sleep, so a request given up by its client still counts and
      // uses up its answer. With three statuses, calls 0, 1, 2, 3 get entries 0, 1, 2, 2. The list
      // must not be empty: size() - 1 would wrap around.
      const int n = status_calls++;
      if (status_delay.count() > 0) co_await runtime::sleep_for(status_delay);
      co_return statuses[std::min<std::size_t>(static_cast<std::size_t>(n), statuses.size() - 1)];
    }
    if (request.method == "service.open_gui") {
      // Counted on arrival, before delay or error: the counter tells of requests made, not of
      // opens that succeeded.
      ++open_calls;
      if (open_delay.count() > 0) co_await runtime::sleep_for(open_delay);
      if (open_error) co_return std::unexpected(*open_error);
      co_return json::Value(json::Object{{"opened", true}});
    }
    co_return std::unexpected(control::ControlError{"unknown_method", "Unknown method"});
  }
  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext&) override { co_return false; }
  boost::asio::awaitable<void> release_connection(const control::ConnectionId&) override { co_return; }
};

// The host is raw JSON text, spliced in unescaped; it must parse, as the result is dereferenced
// unchecked. An empty one leaves the key out: {"state":"running"}.
json::Value status_with(const std::string& host) {
  return *json::parse(R"({"state":"running")" + (host.empty() ? "" : R"(,"host":)" + host) + "}");
}

class DesktopOpenTest : public control::testing::ControlServerTest {
 protected:
  void SetUp() override {
    ControlServerTest::SetUp();
    ASSERT_TRUE(platform::installation::create_development_ownership(data_dir_));
  }
  std::string open(ScriptedService& service) {
    // The deleter does nothing, since the service lives on the test's stack. The server must
    // therefore be stopped before open() returns.
    auto shared = std::shared_ptr<ScriptedService>(&service, [](ScriptedService*) {});
    start_server(shared);
    lifecycle::StartOptions options;
    options.data_dir = data_dir_;
    options.resources = root_ / "resources";
    lifecycle::StartHooks hooks{client_platform(), nullptr};
    // The 1000 ms delays of the slow cases exceed all four values, so those answers come too late
    // whichever limit applies.
    DesktopOpenTiming timing{milliseconds(300), milliseconds(600), milliseconds(100), milliseconds(300)};
    auto outcome = runtime_->block_on(request_desktop_open(std::move(options), std::move(hooks), timing));
    stop_server();
    return outcome ? "ok" : outcome.error().message();
  }
};

TEST_F(DesktopOpenTest, TheOpenWaitsForAnActiveUnlockedSession) {
  struct Case {
    std::string what;
    std::vector<std::string> hosts;
    std::string outcome;
    int opens;
  };
  // A missing session_blocked counts as blocked, and a null session_observer_active as not active.
  // In "observer later" the start takes the answer without host, the polling then sees null and at
  // last the active session, which gives one open.
  const Case cases[] = {
      {"no host", {""}, "Session observer is unavailable; GUI was not requested", 0},
      {"inactive observer", {R"({"session_observer_active":false,"session_blocked":false})"},
       "Session observer is unavailable; GUI was not requested", 0},
      {"blocked missing", {R"({"session_observer_active":true})"}, "User session is locked or inactive", 0},
      {"locked", {R"({"session_observer_active":true,"session_blocked":true})"},
       "User session is locked or inactive", 0},
      {"observer later", {"", R"({"session_observer_active":null})", R"({"session_observer_active":true,"session_blocked":false})"},
       "ok", 1},
  };
  for (const Case& c : cases) {
    ScriptedService service;
    for (const std::string& host : c.hosts) service.statuses.push_back(status_with(host));
    EXPECT_EQ(open(service), c.outcome) << c.what;
    EXPECT_EQ(service.open_calls.load(), c.opens) << c.what;
    // The first answer is the start's own status request.
    if (c.what == "no host") {
      // More than three means the start's request and at least three polls.
      EXPECT_GT(service.status_calls.load(), 3) << "polled every 100 ms";
    }
  }
}

TEST_F(DesktopOpenTest, SlowOrFailingAnswersEndTheRequest) {
  const std::string active = R"({"session_observer_active":true,"session_blocked":false})";
  {
    ScriptedService service;
    service.statuses = {status_with(active), status_with(active)};
    service.status_delay = milliseconds(1000);
    // The start's status request has no limit of its own here; the
    // observation's has.
    EXPECT_EQ(open(service), "Session observation timed out; GUI was not requested");
    EXPECT_EQ(service.open_calls.load(), 0);
  }
  {
    ScriptedService service;
    service.statuses = {status_with(active)};
    service.open_delay = milliseconds(1000);
    // Unlike the observation's timeout, this message cannot say that nothing was requested: the
    // service had the request before the wait ended.
    EXPECT_EQ(open(service), "GUI request outcome unknown; inspect the existing client before retrying");
  }
  {
    ScriptedService service;
    service.statuses = {status_with(active)};
    service.open_error = control::ControlError{"gui_unavailable", "GUI client unavailable or user session inactive"};
    // An error answered by the service comes back as its code, a colon and its message.
    EXPECT_EQ(open(service), "gui_unavailable: GUI client unavailable or user session inactive");
  }
}

}  // namespace
}  // namespace vurn::service
