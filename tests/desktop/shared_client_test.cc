/*
 * Checks how calls share one connection: their ids, the matching of answers to calls, the limit on
 * ordinary calls, error texts, timeouts and the end of the connection. Calls start as coroutines
 * behind futures, so a test can keep several open at once. On the service side a script either
 * answers directly or stores each call in held_, from where the test answers it later, in the
 * order it wants. Before picking a held call, tests wait until the service has read it.
 */
#include "desktop/shared_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <mutex>
#include <vector>

#include "scripted_service_fixture.h"

namespace vurn::desktop::testing {
namespace {

using namespace std::chrono_literals;

class SharedClientTest : public ScriptedServiceTest {
 protected:
  // Held calls are dropped before the base class stops the service. The inner block frees
  // held_mutex_ first, because a script still running may need that mutex to finish.
  void TearDown() override {
    {
      std::lock_guard lock(held_mutex_);
      held_.clear();
    }
    ScriptedServiceTest::TearDown();
  }
  std::future<Result<json::Value>> start_call(std::shared_ptr<SharedClient> shared, std::string method,
                                              std::optional<std::string> key = std::nullopt,
                                              std::optional<std::uint64_t> revision = std::nullopt) {
    // Each call gets its own strand on the runtime, so two calls started in a row run side by side
    // and may reach the service in either order. The future is ready once the coroutine ends, and
    // its get blocks the test thread until then.
    return boost::asio::co_spawn(
        boost::asio::make_strand(runtime_->executor()),
        [](std::shared_ptr<SharedClient> s, std::string m, std::optional<std::string> k,
           std::optional<std::uint64_t> r) -> boost::asio::awaitable<Result<json::Value>> {
          json::Value params(json::Object{});
          co_return co_await s->call(std::move(m), std::move(params), std::move(k), r);
        }(std::move(shared), std::move(method), std::move(key), revision),
        boost::asio::use_future);
  }

  // Calls held by the script until the test answers them.
  std::vector<ScriptedCall> held() {
    // Returns a copy, so a test can reply without keeping the mutex from scripts that are adding
    // calls. A reply through the copy still answers the original call.
    std::lock_guard lock(held_mutex_);
    return held_;
  }
  void hold_everything() {
    // Must be set before the calls it should catch. The script captures this, which holds because
    // the base TearDown replaces it while the fixture still exists.
    service_->set_script([this](ScriptedCall& call) {
      std::lock_guard lock(held_mutex_);
      held_.push_back(call);
    });
  }

  std::mutex held_mutex_;
  std::vector<ScriptedCall> held_;
};

TEST_F(SharedClientTest, RequestsCarryIdsFromTwoAndNullKeyAndRevision) {
  auto shared = connect("gui");
  ASSERT_TRUE(shared);
  // Waiting for each answer before the next call starts fixes the order, so the ids are 2 and then
  // 3 and seen[0] is settings.get.
  EXPECT_TRUE(start_call(shared, "settings.get").get());
  EXPECT_TRUE(start_call(shared, "save_source", std::string("k-1"), 7).get());
  const auto seen = service_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].client, "gui");
  // Comparing the whole text shows that an absent key and revision are sent as null, not left out.
  EXPECT_EQ(json::to_text(seen[0].request),
            R"({"expected_revision":null,"id":2,"jsonrpc":"2.0","method":"settings.get","params":{},"request_key":null})");
  EXPECT_EQ(*seen[1].request.find("id"), json::Value(3));
  EXPECT_EQ(*seen[1].request.find("request_key"), json::Value("k-1"));
  EXPECT_EQ(*seen[1].request.find("expected_revision"), json::Value(7));
}

TEST_F(SharedClientTest, AnswersOutOfOrderReachTheirOwnCalls) {
  hold_everything();
  auto shared = connect();
  auto first = start_call(shared, "first");
  auto second = start_call(shared, "second");
  // Both calls must have been read before held() is searched, otherwise a loop could find nothing
  // to answer and the future would run into the timeout.
  ASSERT_EQ(service_->wait_for("second", 1).size(), 1u);
  ASSERT_EQ(service_->wait_for("first", 1).size(), 1u);
  for (const ScriptedCall& call : held()) {
    if (call.method() == "second") call.reply(json::Value("two"));
  }
  EXPECT_EQ(second.get(), Result<json::Value>(json::Value("two")));
  // The first call must still be open here; had the answer gone to the wrong call, this future
  // would be ready.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  for (const ScriptedCall& call : held()) {
    if (call.method() == "first") call.reply(json::Value("one"));
  }
  EXPECT_EQ(first.get(), Result<json::Value>(json::Value("one")));
}

TEST_F(SharedClientTest, SixOrdinaryCallsInFlightLeaveRoomForPriorityOnly) {
  hold_everything();
  auto shared = connect();
  std::vector<std::future<Result<json::Value>>> slow;
  for (int i = 0; i < 6; ++i) slow.push_back(start_call(shared, "slow"));
  // All six have to be in flight before the seventh starts, or it could take one of their places.
  ASSERT_EQ(service_->wait_for("slow", 6).size(), 6u);
  auto seventh = start_call(shared, "seventh");
  auto beat = start_call(shared, "gui.heartbeat");
  auto muted = start_call(shared, "set_muted");
  EXPECT_EQ(service_->wait_for("gui.heartbeat", 1).size(), 1u);
  EXPECT_EQ(service_->wait_for("set_muted", 1).size(), 1u);
  // Proves an absence, so it spends the full 300 ms: the seventh call is ordinary and stays back
  // while six are open, though the two priority calls started after it have passed.
  EXPECT_TRUE(service_->wait_for("seventh", 1, 300ms).empty());
  // This is one of the six slow calls, read before the others began. Its answer brings the
  // ordinary calls from six to five, which lets the seventh out.
  held()[0].reply(json::Value(1));
  EXPECT_EQ(service_->wait_for("seventh", 1).size(), 1u);
  // Answers everything still open, and held()[0] a second time, which must do no harm as no call
  // waits for that id any more.
  for (const ScriptedCall& call : held()) call.reply(json::Value(nullptr));
  for (auto& call : slow) EXPECT_TRUE(call.get());
  EXPECT_TRUE(seventh.get());
  EXPECT_TRUE(beat.get());
  EXPECT_TRUE(muted.get());
}

TEST_F(SharedClientTest, ErrorsAndResultsAsTheServiceWroteThem) {
  // The table pairs a raw response with what the caller must get. A code that is no string, such
  // as 5, becomes "unknown", and a missing message becomes "Request failed". With both texts
  // present the code is put before the message and also kept as the error's code. A response with
  // neither error nor result counts as a null result.
  struct Case {
    const char* method;
    json::Value answer;  // the whole response less id and version
    Result<json::Value> expected;
  };
  const std::vector<Case> cases = {
      {"numeric_code", json::Value(json::Object{{"error", json::Value(json::Object{{"code", json::Value(5)}})}}),
       fail("unknown: Request failed")},
      {"both_texts",
       json::Value(json::Object{{"error", json::Value(json::Object{{"code", json::Value("locked")},
                                                                   {"message", json::Value("History is locked")}})}}),
       fail(Error("locked: History is locked", "locked"))},
      {"no_result", json::Value(json::Object{}), json::Value(nullptr)},
      {"a_result", json::Value(json::Object{{"result", json::Value(json::Array{json::Value(1)})}}),
       json::Value(json::Array{json::Value(1)})},
  };
  service_->set_script([&cases](ScriptedCall& call) {
    for (const Case& c : cases) {
      if (call.method() != c.method) continue;
      json::Value response = c.answer;
      // The id is known only once the call arrives, so it is added to a copy of the table's
      // answer.
      response.set("id", call.id());
      response.set("jsonrpc", "2.0");
      call.raw(response);
    }
  });
  auto shared = connect();
  for (const Case& c : cases) EXPECT_EQ(start_call(shared, c.method).get(), c.expected) << c.method;
}

TEST_F(SharedClientTest, AResponseNobodyWaitsForIsDroppedAndTheConnectionStays) {
  service_->set_script([](ScriptedCall& call) {
    // Three responses that must be passed over come before the real one: an id nobody uses, the id
    // as the string "2" instead of a number, and the right id with the wrong protocol version. If
    // one were taken for the first call, whose id is 2, it would return 1 instead of "mine".
    call.raw(json::Value(json::Object{{"id", json::Value(999)}, {"jsonrpc", "2.0"}, {"result", json::Value(1)}}));
    call.raw(json::Value(json::Object{{"id", json::Value("2")}, {"jsonrpc", "2.0"}, {"result", json::Value(1)}}));
    call.raw(json::Value(json::Object{{"id", call.id()}, {"jsonrpc", "1.0"}, {"result", json::Value(1)}}));
    call.reply(json::Value("mine"));
  });
  auto shared = connect();
  EXPECT_EQ(start_call(shared, "settings.get").get(), Result<json::Value>(json::Value("mine")));
  EXPECT_TRUE(shared->alive());
  // A second call over the same connection shows that its reader went on after the dropped
  // responses.
  EXPECT_EQ(start_call(shared, "settings.get").get(), Result<json::Value>(json::Value("mine")));
}

TEST_F(SharedClientTest, AFrameThatIsNotJsonEndsTheConnection) {
  hold_everything();
  auto shared = connect();
  auto waiting = start_call(shared, "slow");
  auto other = start_call(shared, "other");
  // Both calls wait for their answers only once the service has read them:
  // the two start side by side, so "other" may well go out first.
  ASSERT_EQ(service_->wait_for("slow", 1).size(), 1u);
  ASSERT_EQ(service_->wait_for("other", 1).size(), 1u);
  // Which of the two calls is held first does not matter, as the broken frame ends the connection
  // they share and so fails both.
  held()[0].raw_bytes("not json");
  const Result<json::Value> closed = fail(Error::stopped(std::string(kConnectionClosedText)));
  EXPECT_EQ(waiting.get(), closed);
  EXPECT_EQ(other.get(), closed);
  // The connection has to count as dead by the time its waiting calls have failed. A call begun
  // afterwards gets the unavailable text, not the closed text of those that were cut off.
  EXPECT_FALSE(shared->alive());
  EXPECT_EQ(start_call(shared, "after").get(),
            Result<json::Value>(fail(Error::stopped(std::string(kConnectionUnavailableText)))));
}

TEST_F(SharedClientTest, NoAnswerInTimeFailsWithTheTimeoutTextAndTheNextIdMovesOn) {
  hold_everything();
  // The 200 ms limit holds for every call on this connection, so "next" below must also be
  // answered within it.
  auto shared = connect(std::nullopt, SharedClient::Limits{200ms});
  EXPECT_EQ(start_call(shared, "slow").get(),
            Result<json::Value>(fail(Error::timeout(std::string(kResponseTimedOutText)))));
  auto next = start_call(shared, "next");
  ASSERT_EQ(service_->wait_for("next", 1).size(), 1u);
  // The timed-out call used id 2 and that id is not given out again, so a late answer to it cannot
  // be taken for the answer to "next".
  EXPECT_EQ(*service_->seen("next")[0].request.find("id"), json::Value(3));
  // Index 1 is "next", since the timed-out call was held first and stays in the list.
  held()[1].reply(json::Value(1));
  EXPECT_TRUE(next.get());
}

TEST(PriorityMethodsTest, TheServicesPriorityList) {
  for (const char* method : {"set_muted", "lock_history", "service.stop", "player_action", "gui.heartbeat",
                             "operations.cancel", "stop_camera_preview"}) {
    EXPECT_TRUE(is_priority_method(method)) << method;
  }
  // The match is exact: a capital letter or a trailing space makes a method ordinary.
  for (const char* method : {"settings.get", "get_snapshot", "Set_muted", "set_muted "}) {
    EXPECT_FALSE(is_priority_method(method)) << method;
  }
}

}  // namespace
}  // namespace vurn::desktop::testing
