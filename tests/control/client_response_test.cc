/*
 * Tests the client against a scripted service on the real control endpoint. The script runs as a
 * coroutine: it accepts one client, answers the authentication, then reads one request for each
 * scripted reply, so the replies and the test's requests must pair up in order. Each reply names
 * the id that the client's request is expected to carry, starting at 2 for the first request after
 * the authentication. One test leaves the authentication unanswered and drives the timeout with a
 * test clock.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "control/chunks.h"
#include "control/client.h"
#include "control/frame.h"
#include "control_server_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::control::testing {
namespace {

using std::chrono::milliseconds;

// A scripted reply and what the client makes of it.
struct Case {
  // Plain JSON is parsed and written again. "garbage", "close" and the prefixes "raw:" and
  // "pieces:" select other ways of answering in `play`.
  std::string reply;
  // The result's JSON text on success, or the error's message; the tests compare both through this
  // one string.
  std::string outcome;
};

// A service that accepts one client on the real endpoint and answers from a
// script: the authentication (unless `answer_authentication` is false), then
// one reply per request, where "close" ends the stream.
class ScriptedServiceTest : public ControlServerTest {
 protected:
  void TearDown() override {
    // The coroutine uses the endpoint through a member, so it must finish before the endpoint is
    // released, and both must be gone before the base fixture is torn down. The future is not
    // valid in a test that started no script.
    if (script_.valid()) script_.wait();
    script_endpoint_.reset();
    ControlServerTest::TearDown();
  }

  // The cases' replies, then the stream's end.
  void start_cases(const std::vector<Case>& cases) {
    std::vector<std::string> replies;
    for (const auto& c : cases) replies.push_back(c.reply);
    // The script reads one more request before it acts on "close", so a client can send a request
    // after the last case and see the stream end.
    replies.push_back("close");
    start_script(std::move(replies));
  }

  void start_script(std::vector<std::string> replies, bool answer_authentication = true) {
    // The endpoint is bound before this returns, so a client that connects afterwards finds it
    // whether or not the coroutine has begun to run.
    auto endpoint = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    script_endpoint_ = std::make_unique<ControlEndpoint>(std::move(*endpoint));
    script_ = boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                    play(std::move(replies), answer_authentication), boost::asio::use_future);
  }

 private:
  boost::asio::awaitable<void> play(std::vector<std::string> replies, bool answer_authentication) {
    auto socket = co_await accept_pipe_client(*script_endpoint_);
    if (!socket) co_return;
    auto auth = co_await read_frame(*socket);
    if (!answer_authentication) {
      // Holds the connection open without an answer. Returning at once would end the stream, and
      // the client would see a closed connection instead of a timeout.
      co_await read_frame(*socket);  // until the client gives up
      co_return;
    }
    const json::Value first = *json::parse(auth.value().value());
    // Points into `first`, which therefore has to stay alive until the answer has been built.
    const json::Value* id = first.find("id");
    // g++ 12 cannot hold an initializer list inside a co_await expression.
    json::Object result{{"authenticated", true}, {"protocol", 1}};
    const json::Value answer = result_response(*id, std::move(result));
    co_await write_frame(*socket, answer);
    for (const auto& reply : replies) {
      auto request = co_await read_frame(*socket);
      // The request is read before the reply is looked at, which also ends the script quietly when
      // the client has gone away.
      if (!request || !*request || reply == "close") co_return;
      if (reply == "garbage") {
        // A complete frame by its length prefix, one byte, whose content is not JSON. The explicit
        // length 4 is needed because the prefix contains zero bytes, where a plain C string would
        // end.
        const std::string frame = std::string("\0\0\0\1", 4) + "{";
        co_await boost::asio::async_write(*socket, boost::asio::buffer(frame), boost::asio::use_awaitable);
      } else if (reply.starts_with("raw:")) {
        // Sends the text after the prefix as it stands, so that spacing, repeated keys and invalid
        // bytes reach the client; parsing and writing it again would lose them.
        co_await write_text_frame(*socket, std::string_view(reply).substr(4));
      } else if (reply.starts_with("pieces:")) {
        // As the service sends a response longer than one frame.
        auto serialized = serialize_response(*json::parse(std::string_view(reply).substr(7)));
        ChunkedResponse chunked{std::move(*serialized)};
        while (auto piece = next_response_chunk(chunked)) co_await write_frame(*socket, *piece);
      } else {
        // Written again from the parsed value, so the client receives the writer's form of the
        // reply, not the literal from the table.
        const json::Value parsed = *json::parse(reply);
        co_await write_frame(*socket, parsed);
      }
    }
  }

  std::unique_ptr<ControlEndpoint> script_endpoint_;
  std::future<void> script_;
};

TEST_F(ScriptedServiceTest, ResponsesAreCheckedAndMapped) {
  // The requests carry ids 2 to 11, one for each row. The third is answered with 5 instead of 4,
  // and the fifth with the string "6", which does not match the number 6. An `error` key counts as
  // a failure even when it is null and a result is present. After a mismatch the next row still
  // gets its answer, so the connection stays in use.
  const std::vector<Case> cases = {
      {R"({"id":2,"jsonrpc":"2.0","result":5})", "5"},
      {R"({"id":3,"jsonrpc":"2.0","result":null})", "null"},
      {R"({"id":5,"jsonrpc":"2.0","result":1})", "Mismatched service response"},
      {R"({"id":5,"jsonrpc":"1.0","result":1})", "Mismatched service response"},
      {R"({"id":"6","jsonrpc":"2.0","result":1})", "Mismatched service response"},
      {R"({"error":{"code":"boom","message":7},"id":7,"jsonrpc":"2.0"})", "boom: Request failed"},
      {R"({"error":{"code":1,"message":"text"},"id":8,"jsonrpc":"2.0"})", "unknown: text"},
      {R"({"error":null,"id":9,"jsonrpc":"2.0","result":1})", "unknown: Request failed"},
      {R"({"id":10,"jsonrpc":"2.0"})", "Service response has no result"},
      {"garbage", "Service connection failed; outcome may require operation lookup"},
  };
  start_cases(cases);
  auto client = connect();
  ASSERT_TRUE(client) << client.error().message();
  for (const auto& c : cases) {
    auto result = request(*client, "m");
    EXPECT_EQ(result ? json::to_text(*result) : result.error().message(), c.outcome) << c.reply;
  }
  auto closed = request(*client, "m");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "Service connection closed");
}

// The result as text is the service's own text, checked as a value would
// be read: the envelope's checks and errors are those of a value's request,
// text that does not read as JSON fails, and a result that came in pieces is
// written from its value.
TEST_F(ScriptedServiceTest, AResultAsTextIsTheTextTheServiceWrote) {
  const std::string nested = R"({"a":[1,-2,3.5,true,null],"b":"x\"y\n\u0001\u00e9季","c":{"d":{}}})";
  // 1,100,000 characters exceed the frame limit of 1,048,576 bytes, so this result has to travel
  // in pieces.
  const std::string long_text(1100000, 'k');
  // The raw rows fix what the client returns untouched: the spacing inside the result is kept, and
  // of two `result` keys the last one counts. A byte that is not UTF-8 and a broken array fail
  // like a lost connection, yet the last row still succeeds over the same one.
  const std::vector<Case> cases = {
      {R"({"id":2,"jsonrpc":"2.0","result":5})", "5"},
      {R"({"id":3,"jsonrpc":"2.0","result":)" + nested + "}", json::to_text(*json::parse(nested))},
      {R"(raw:{"id":4,"result":{"z":1, "a" : [ 2 ]},"jsonrpc":"2.0"})", R"({"z":1, "a" : [ 2 ]})"},
      {R"(raw:{"result":1,"id":5,"jsonrpc":"2.0","result":[2]})", "[2]"},
      {R"({"id":9,"jsonrpc":"2.0","result":1})", "Mismatched service response"},
      {R"({"error":{"code":"boom","message":"text"},"id":7,"jsonrpc":"2.0"})", "boom: text"},
      {R"({"id":8,"jsonrpc":"2.0"})", "Service response has no result"},
      {"raw:{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":\"\xff\"}",
       "Service connection failed; outcome may require operation lookup"},
      {R"(raw:{"id":10,"jsonrpc":"2.0","result":[1,}")", "Service connection failed; outcome may require operation lookup"},
      {R"(pieces:{"id":11,"jsonrpc":"2.0","result":{"text":")" + long_text + R"("}})",
       R"({"text":")" + long_text + R"("})"},
  };
  start_cases(cases);
  auto client = connect();
  ASSERT_TRUE(client) << client.error().message();
  for (const auto& c : cases) {
    auto result = runtime_->block_on(client->request_text("m", nullptr));
    // The reply is cut to 80 characters in the failure message, since the last row is over a
    // million long.
    EXPECT_EQ(result ? *result : result.error().message(), c.outcome) << c.reply.substr(0, 80);
  }
}

TEST_F(ScriptedServiceTest, AnUnansweredAuthenticationTimesOutAfterThreeSeconds) {
  auto clock = std::make_shared<vurn::testing::TestClock>();
  // The clock must be in place before the client connects, so that its handshake deadline is
  // measured on it.
  clock_ = clock;
  start_script({}, false);
  // Connecting blocks until it succeeds or fails, so it runs on another thread while this one
  // moves the clock.
  auto client = std::async(std::launch::async, [&] { return connect(); });
  // Advances in steps of 25 ms until the client is done, up to 7 seconds of test time, and returns
  // how far the clock moved.
  const auto moved = clock->advance_until(
      [&] { return client.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(25),
      milliseconds(7000));
  auto connected = client.get();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message(),
            "Owner authentication handshake timed out; Service readiness is not confirmed");
  // The lower bound shows that the client did not give up early. The upper one leaves room,
  // because the clock may move on while the other thread is still finishing.
  EXPECT_GE(moved, milliseconds(3000));
  EXPECT_LT(moved, milliseconds(7000));
}

}  // namespace
}  // namespace vurn::control::testing
