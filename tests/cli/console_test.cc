// Console commands against a control server of real parts (socket, peer
// identity, owner credential) that answers from a script.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/lifecycle.h"
#include "cli/run.h"
#include "console_handler.h"
#include "control/control_server_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/files/executor_lock.h"
#include "support/child_process.h"

namespace vurn::cli::testing {
namespace {

using std::chrono::milliseconds;

// Dereferences the result unchecked, so it is only for literals known to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Runs console commands inside the test process against a server that answers from handler_. A
// test scripts the handler, calls console(), then checks the returned text, lines_ and the
// recorded requests.
class ConsoleTest : public control::testing::ControlServerTest {
 protected:
  void SetUp() override {
    ControlServerTest::SetUp();
    // The handler is shared with the server, so a test can go on scripting and reading it while
    // the server runs.
    start_server(handler_);
  }

  // Runs the console on `args` with `input` on standard input; the failure
  // text or "ok", and the printed lines in `lines_`.
  std::string console(std::vector<std::string> args, const std::string& input = "") {
    lines_.clear();
    // The console reads a FILE*, so the input goes through a temporary file. Without the rewind
    // the console would start at the end of it and read nothing.
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    std::vector<std::string> full{"--data-dir", data_dir_};
    full.insert(full.end(), args.begin(), args.end());
    // Printed lines are collected in lines_, which is cleared at the start of each call, so a test
    // sees only the output of its last command.
    const Console c{in, [this](const std::string& line) { lines_.push_back(line); },
                    [this]() -> Result<control::ControlPlatform> { return client_platform(); }};
    auto outcome = run(full, c);
    std::fclose(in);
    return outcome ? "ok" : outcome.error().message();
  }

  std::shared_ptr<ConsoleHandler> handler_ = std::make_shared<ConsoleHandler>();
  std::vector<std::string> lines_;
};

TEST_F(ConsoleTest, OneShotResultsArePrettyWithSortedKeys) {
  handler_->script("service.status", {parse(R"({"state":"running","b":[],"a":{"z":1,"y":"你好"}})")});
  EXPECT_EQ(console({"service", "status"}), "ok");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "{\n  \"a\": {\n    \"y\": \"你好\",\n    \"z\": 1\n  },\n  \"b\": [],\n  \"state\": \"running\"\n}");

  // A scripted null is still an answer and is printed as "null". An unscripted method gives an
  // error and no output, as the next command shows.
  handler_->script("actions.list", {nullptr});
  EXPECT_EQ(console({"actions"}), "ok");
  EXPECT_EQ(lines_, std::vector<std::string>{"null"});

  // A method the service does not serve is refused by the service.
  EXPECT_EQ(console({"diagnostics", "get"}), "method_not_found: Unknown control method");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ConsoleTest, ParamsKeysAndRevisionsTravelWithThePlainRequest) {
  // No script is needed: the request key leads the handler to its built-in answer for
  // submit_speech.
  EXPECT_EQ(console({"playback", "speak", "--params-stdin", "--request-key", "s1"}, R"({"text":"你好"})"), "ok");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("\"kind\": \"speak\""), std::string::npos) << lines_[0];
  // The handler has now seen "s1", so it reports a repeat without a job. The console prints that
  // as a normal result and succeeds.
  EXPECT_EQ(console({"playback", "speak", "--params-stdin", "--request-key", "s1"}, R"({"text":"你好"})"), "ok");
  EXPECT_NE(lines_[0].find("\"result_available\": false"), std::string::npos) << lines_[0];

  handler_->script("update_settings", {json::Value(json::Object{})});
  EXPECT_EQ(console({"settings", "update", "--params-stdin", "--expected-revision", "7"}, R"({"patch":{}})"), "ok");
  const auto calls = handler_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "submit_speech");
  EXPECT_EQ(calls[0].params, parse(R"({"text":"你好"})"));
  EXPECT_EQ(calls[0].request_key, "s1");
  // Index 2 is the settings update, after the two speak commands. The "7" from the command line
  // arrives as a number, and no request key is made up when none was given.
  EXPECT_EQ(calls[2].expected_revision, 7u);
  EXPECT_EQ(calls[2].request_key, std::nullopt);
}

TEST_F(ConsoleTest, UnlockGoesFirstOnTheSameConnection) {
  handler_->script("history.status", {parse(R"({"locked":false})")});
  // With --unlock-stdin the input is a wrapper: the password goes to unlock_history, and only what
  // is under "params" reaches the command itself.
  EXPECT_EQ(console({"history", "status", "--unlock-stdin"}, R"({"password":"right","params":{"x":1}})"), "ok");
  EXPECT_EQ(handler_->methods(), (std::vector<std::string>{"unlock_history", "history.status"}));
  EXPECT_EQ(handler_->calls()[1].params, parse(R"({"x":1})"));

  // A wrong password ends the command; the command itself is not sent and
  // the password is not shown.
  const std::string failure = console({"history", "status", "--unlock-stdin"}, R"({"password":"wrong"})");
  EXPECT_EQ(failure, "history_locked: Wrong history password");
  // Two requests from the first command and the refused unlock make three. A fourth would mean
  // that history.status was sent after the wrong password.
  EXPECT_EQ(handler_->methods().size(), 3u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ConsoleTest, FollowPrintsEachChangedStateOnce) {
  const json::Value running = parse(R"({"id":"op","state":"running"})");
  // Four polls give two printed states, because the repeated "running" answers print once.
  // "observations" counts the printed states, so it is 2 and not 4.
  handler_->script("operations.get", {running, running, running, parse(R"({"id":"op","state":"succeeded"})")});
  EXPECT_EQ(console({"operations", "follow", "--params-stdin", "--request-key", "ignored"}, R"({"id":"op"})"), "ok");
  EXPECT_EQ(lines_, (std::vector<std::string>{R"({"id":"op","state":"running"})",
                                              R"({"id":"op","state":"succeeded"})",
                                              R"({"observations":2,"operation_id":"op","state":"succeeded","terminal":true})"}));
  // Following only reads, so the key given on the command line must not travel with any of the
  // polls.
  for (const auto& call : handler_->calls()) EXPECT_EQ(call.request_key, std::nullopt);

  // The count of 2 is used up by "queued" and "running", so the command ends well while the
  // operation is still open, and the summary says terminal false.
  handler_->script("operations.get", {parse(R"({"id":"op","state":"queued"})"), running});
  EXPECT_EQ(console({"operations", "follow", "--params-stdin", "--count", "2"}, R"({"id":"op"})"), "ok");
  EXPECT_EQ(lines_.back(), R"({"observations":2,"operation_id":"op","state":"running","terminal":false})");

  // A null answer means that the service knows no such operation, which the command reports as a
  // failure.
  handler_->script("operations.get", {nullptr});
  EXPECT_EQ(console({"operations", "follow", "--params-stdin"}, R"({"id":"gone"})"), "Operation not found");
  // Both the numeric ID and the zero count are wrong here, and the ID is named, so it is checked
  // first. With a valid ID the next command reaches the count check.
  EXPECT_EQ(console({"operations", "follow", "--params-stdin", "--count", "0"}, R"({"id":7})"),
            "Operation ID required");
  EXPECT_EQ(console({"operations", "follow", "--params-stdin", "--count", "0"}, R"({"id":"op"})"),
            "Observation count must be positive");
}

TEST_F(ConsoleTest, WatchPrintsEventsUntilItsCountOrAnOverflow) {
  handler_->script("events.subscribe", {parse(R"({"boot_id":"b","seq":4})")});
  // The null event is an empty poll: it prints nothing and does not count. The two real events
  // then fill the count of 2.
  handler_->script("events.next", {parse(R"({"event":null})"), parse(R"({"event":{"seq":5}})"),
                                   parse(R"({"event":{"seq":6}})")});
  EXPECT_EQ(console({"events", "watch", "--count", "2"}), "ok");
  EXPECT_EQ(lines_, (std::vector<std::string>{R"({"watermark":{"boot_id":"b","seq":4}})", R"({"event":{"seq":5}})",
                                              R"({"event":{"seq":6}})", R"({"events":2})"}));

  EXPECT_EQ(console({"events", "watch", "--count", "0"}), "Event count must be positive");
  // The refused count still leaves one printed line, so the count is checked after the first
  // output and not before the subscription.
  EXPECT_EQ(lines_.size(), 1u);

  handler_->script("events.next", {parse(R"({"event":{"seq":7}})"), parse(R"({"resync_required":true})")});
  EXPECT_EQ(console({"events", "watch"}), "Event buffer overflowed; resubscribe and query current state");
  // The watermark and event 7 are printed before the overflow ends the watch; the closing line
  // with the number of events is not.
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(ConsoleTest, PreviewPrintsFreshFramesAndAlwaysStops) {
  handler_->script("gui.heartbeat", {json::Value(json::Object{})});
  handler_->script("preview.start", {parse(R"({"session":{"session_id":"s1"},"capability":"cap"})")});
  handler_->script("stop_camera_preview", {json::Value(json::Object{})});
  handler_->script("preview.frame", {parse(R"({"active":true,"image":"AA","sequence":1})")});
  EXPECT_EQ(console({"devices", "preview", "--count", "1"}), "ok");
  EXPECT_EQ(lines_, (std::vector<std::string>{R"({"preview":{"session_id":"s1"}})",
                                              R"({"active":true,"image":"AA","sequence":1})", R"({"frames":1})"}));
  const auto calls = handler_->calls();
  ASSERT_EQ(calls.back().method, "stop_camera_preview");
  EXPECT_EQ(calls.back().params, parse(R"({"session_id":"s1"})"));
  // The third request carries the session together with its capability, although the printed
  // preview line shows the session alone.
  EXPECT_EQ(calls[2].params, parse(R"({"capability":"cap","session_id":"s1"})"));

  // An inactive frame ends the command with a failure, and the session is still stopped as the
  // last request.
  handler_->script("preview.frame", {parse(R"({"active":false,"image":"AA","sequence":2})")});
  EXPECT_EQ(console({"devices", "preview"}), "Preview stopped; inspect the device or owner session");
  EXPECT_EQ(handler_->methods().back(), "stop_camera_preview");

  // A session without an ID cannot be stopped later, so the command gives up after two requests.
  handler_->script("preview.start", {parse(R"({"session":{},"capability":"cap"})")});
  const std::size_t before = handler_->calls().size();
  EXPECT_EQ(console({"devices", "preview"}), "Preview returned no session");
  EXPECT_EQ(handler_->calls().size(), before + 2);  // no stop without a session
  EXPECT_EQ(console({"devices", "preview", "--count", "0"}), "Frame count must be positive");
}

TEST_F(ConsoleTest, APreviewWithoutFreshFramesEnds) {
  handler_->script("gui.heartbeat", {json::Value(json::Object{})});
  handler_->script("preview.start", {parse(R"({"session":{"session_id":"s2"},"capability":"cap"})")});
  // The single answer repeats, so each poll returns sequence 3. Only the first counts as fresh;
  // the later ones let the command run into its time limit.
  handler_->script("preview.frame", {parse(R"({"active":true,"error":null,"image":"AA","sequence":3})")});
  auto clock = std::make_shared<vurn::testing::TestClock>();
  clock_ = clock;  // the console's; the server keeps the system clock
  // The command blocks until its clock moves, so it runs on a thread of its own while this one
  // moves the clock.
  auto ended = std::async(std::launch::async, [this] { return console({"devices", "preview"}); });
  // Time moves once both connections are made: their handshakes run on the clock too.
  const auto polling = [&] {
    const auto methods = handler_->methods();
    return std::find(methods.begin(), methods.end(), "preview.frame") != methods.end();
  };
  ASSERT_TRUE(vurn::testing::eventually(polling, std::chrono::seconds(30)));
  // Steps of 250 ms on the test clock, up to 60 s, until the command ends. The result is the time
  // moved on that clock, not real time.
  const auto moved = clock->advance_until(
      [&] { return ended.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(250),
      std::chrono::seconds(60));
  EXPECT_EQ(ended.get(), "Preview did not produce fresh frames");
  EXPECT_GT(moved, std::chrono::seconds(5));
  EXPECT_EQ(lines_.size(), 2u);  // the preview and its one fresh frame
  const auto methods = handler_->methods();
  EXPECT_EQ(methods.back(), "stop_camera_preview");
  // Heartbeats keep the owner lease while frames are polled.
  EXPECT_GE(std::count(methods.begin(), methods.end(), "gui.heartbeat"), 2);
}

TEST_F(ConsoleTest, StopIsConfirmedByTheFreedLock) {
  // The optional lets the test free the lock at a chosen moment with reset(), rather than at the
  // end of the scope.
  auto lock = std::make_shared<std::optional<platform::ExecutorLock>>();
  auto taken = platform::acquire_instance_lock(data_dir_);
  ASSERT_TRUE(taken) << taken.error().message();
  lock->emplace(std::move(*taken));
  handler_->script("service.stop", {parse(R"({"state":"stopping"})")});
  // Set where the request is answered and read here by polling, so it must be atomic.
  std::atomic<bool> asked{false};
  handler_->on_stop = [&] { asked = true; };
  auto clock = std::make_shared<vurn::testing::TestClock>();
  clock_ = clock;  // the console's
  auto stopped = std::async(std::launch::async, [this] { return console({"service", "stop"}); });
  ASSERT_TRUE(vurn::testing::eventually([&] { return asked.load(); }, std::chrono::seconds(30)));
  // While the lock is held the stop goes on probing, unconfirmed; once it is
  // freed, the next probe confirms the stop.
  const auto ended = [&] { return stopped.wait_for(milliseconds(0)) == std::future_status::ready; };
  // Getting the whole limit of 5 s back means that the command had not ended in 50 steps of 100
  // ms.
  EXPECT_EQ(clock->advance_until(ended, milliseconds(100), std::chrono::seconds(5)), std::chrono::seconds(5));
  lock->reset();
  clock->advance_until(ended, milliseconds(100), std::chrono::seconds(5));
  EXPECT_EQ(stopped.get(), "ok");
  // The service answered "stopping", but "stopped" is printed: the freed lock decides the result.
  // The single recorded request shows that the probes do not ask the service.
  EXPECT_EQ(lines_, std::vector<std::string>{"{\n  \"state\": \"stopped\"\n}"});
  EXPECT_EQ(handler_->methods(), std::vector<std::string>{"service.stop"});
}

TEST_F(ConsoleTest, AStopThatKeepsTheLockIsNotConfirmed) {
  // Held to the end of the test, so neither stop below can be confirmed.
  auto held = platform::acquire_instance_lock(data_dir_);
  ASSERT_TRUE(held);
  auto clock = std::make_shared<vurn::testing::TestClock>();
  clock_ = clock;  // the console's
  // The stop's outcome; its clock moves once "service.stop" was asked (the
  // connection's handshake runs on the clock too).
  const auto stop = [&] {
    // The lambda runs twice and the record keeps growing, so it waits for more requests than there
    // were before, not for a fixed number.
    const std::size_t asked = handler_->calls().size();
    auto stopping = std::async(std::launch::async, [&] {
      // The directory and the platform are parameters and not captures, because a coroutine keeps
      // its parameters in its own frame, while captures live in the lambda object.
      return runtime_->block_on([](std::string dir, control::ControlPlatform platform)
                                    -> boost::asio::awaitable<Result<json::Value>> {
        ClientEnvironment environment{std::move(platform), [](const std::string&) {}};
        // Calls the stop directly to give it short times. The check below expects the 300 ms to
        // pass on the test clock before it gives up.
        co_return co_await lifecycle::stop_service(std::move(dir), environment, {milliseconds(300), milliseconds(50)});
      }(data_dir_, client_platform()));
    });
    EXPECT_TRUE(vurn::testing::eventually([&] { return handler_->calls().size() > asked; }, std::chrono::seconds(30)));
    const auto moved = clock->advance_until(
        [&] { return stopping.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(50),
        std::chrono::seconds(5));
    EXPECT_GE(moved, milliseconds(300));
    return stopping.get();
  };
  handler_->script("service.stop", {json::Value(json::Object{})});
  auto answered = stop();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(),
            "Stop requested but executor has not released storage; do not start another executor");
  // An empty script makes the handler refuse the method. The stop then cannot say that it was
  // requested, so the message differs from the one above.
  handler_->script("service.stop", {});
  auto refused = stop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Stop outcome is unconfirmed and storage is still owned; inspect logs before another start");
}

TEST_F(ConsoleTest, AStoppedServiceIsReportedNotStarted) {
  // With no server to reach, status fails but stop succeeds, because the wanted state already
  // holds. The handler records nothing from either command.
  stop_server();
  EXPECT_EQ(console({"service", "status"}), "Service is stopped or unavailable; no automatic start was attempted");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(console({"service", "stop"}), "ok");
  EXPECT_EQ(lines_, std::vector<std::string>{"{\n  \"already_stopped\": true,\n  \"state\": \"stopped\"\n}"});
  EXPECT_TRUE(handler_->calls().empty());
}

}  // namespace
}  // namespace vurn::cli::testing
