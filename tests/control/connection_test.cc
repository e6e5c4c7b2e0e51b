/*
 * Drives the server side of a control connection, partly through raw sockets that compare exact
 * frames and partly through the real client. A connection is followed from its first frame, which
 * must authenticate, through requests, permits, long responses and events to its end and the
 * cleanup in the handler. Requests with "hold" stay in the handler until release_held(), which
 * lets tests fill the permit limits without racing. Tests of time limits derive from
 * TimedConnectionTest and move a test clock; the others run in real time.
 */
#include "control/connection.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control_server_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "raw_socket.h"
#include "support/captured_log.h"

namespace vurn::control::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// params is pasted in as raw JSON, so callers can send values of the wrong type as well as valid
// ones.
std::string authenticate_text(const std::string& params, int id = 1) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session.authenticate","params":)" + params + "}";
}

std::string request_text(int id, const std::string& method, const std::string& params = "null") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

// Starts a server for each test and offers the steps the tests share. Raw connections always spend
// id 1 on authentication, so later requests on them use other ids.
class ConnectionTest : public ControlServerTest {
 protected:
  // The base set-up has to come first, because start_server() works on what it prepares.
  void SetUp() override {
    ControlServerTest::SetUp();
    start_server();
  }
  std::string token_params() const { return R"({"token":")" + credential_ + R"("})"; }
  // A raw connection that has authenticated.
  std::unique_ptr<RawSocket> raw_authenticated() {
    auto raw = std::make_unique<RawSocket>(endpoint_->socket_path);
    raw->send_frame(authenticate_text(token_params()));
    // An EXPECT and not an ASSERT, because the fatal form cannot be used in a function that
    // returns a value.
    EXPECT_EQ(raw->read_frame(), R"({"id":1,"jsonrpc":"2.0","result":{"authenticated":true,"protocol":1}})");
    return raw;
  }
  // Polls in real time for up to 5 s and returns silently if the condition never holds, so a test
  // that depends on it has to check the condition again.
  void wait_for(const std::function<bool()>& condition) {
    const auto deadline = steady_clock::now() + seconds(5);
    while (!condition() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  }
};

// The same server with its time limits on a clock the test moves.
class TimedConnectionTest : public ConnectionTest {
 protected:
  // The clock must be in place before the base SetUp(), which starts the server.
  void SetUp() override {
    clock_ = test_clock_;
    ConnectionTest::SetUp();
  }
  std::shared_ptr<vurn::testing::TestClock> test_clock_ = std::make_shared<vurn::testing::TestClock>();
};

TEST_F(ConnectionTest, TheOwnerCredentialAuthenticatesTheClient) {
  auto client = connect("gui");
  ASSERT_TRUE(client) << client.error().message();
  auto who = request(*client, "whoami");
  ASSERT_TRUE(who) << who.error().message();
  // The first request after authentication has id 2. "gui" is true because connect() was given
  // that name, and the unnamed client below gets false.
  EXPECT_EQ(json::to_text(*who), R"({"expected_revision":null,"gui":true,"id":2})");
  EXPECT_EQ(json::to_text(*request(*client, "echo", json::Object{{"a", json::Array{1, "b"}}})), R"({"a":[1,"b"]})");
  auto unknown = request(*client, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "method_not_found: Unknown control method");

  auto cli = connect();
  ASSERT_TRUE(cli);
  EXPECT_FALSE(request(*cli, "whoami")->find("gui")->as_bool());
}

TEST_F(ConnectionTest, AFailedAuthenticationGetsExactlyOneReplyAndTheStreamEnds) {
  // The reply up to its id. The id of the case follows as JSON text, which is why the string id
  // "s" keeps its quotes.
  const std::string wrong = "{\"error\":{\"code\":\"unauthenticated\",\"message\":\"Local credentials required\"},\"id\":";
  // The tokens are a wrong one, the right one cut to 68 characters, the right one plus a
  // character, and a number. The credential has to be longer than 68 characters, or the cut one
  // would authenticate. Two cases send the right token beside an unknown client name or an extra
  // field, one sends no params, and the last is a valid request for another method.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {authenticate_text(R"({"token":"vurn_wrongwrongwrongwrongwrongwrongwrong"})"), "1"},
      {authenticate_text(R"({"token":")" + credential_.substr(0, 68) + R"("})", 5), "5"},
      {authenticate_text(R"({"token":")" + credential_ + R"(x"})"), "1"},
      {authenticate_text(R"({"token":5})"), "1"},
      {authenticate_text(R"({"token":")" + credential_ + R"(","client":"GUI"})"), "1"},
      {authenticate_text(R"({"token":")" + credential_ + R"(","extra":1})"), "1"},
      {authenticate_text("null"), "1"},
      {R"({"jsonrpc":"2.0","id":"s","method":"service.status","params":null})", "\"s\""},
  };
  for (const auto& [frame, id] : cases) {
    RawSocket raw(endpoint_->socket_path);
    raw.send_frame(frame);
    EXPECT_EQ(raw.read_frame(), wrong + id + ",\"jsonrpc\":\"2.0\"}") << frame;
    // Nothing may follow the one reply before the stream ends.
    EXPECT_EQ(raw.read_to_end(seconds(2)), "") << frame;
    EXPECT_TRUE(raw.ended()) << frame;
  }
  // A first frame that is no valid request ends the connection silently.
  for (const std::string& frame : {std::string("garbage"), request_text(1, "session.authenticate", "[]"),
                                   std::string(R"({"jsonrpc":"2.0","id":null,"method":"session.authenticate"})")}) {
    RawSocket raw(endpoint_->socket_path);
    raw.send_frame(frame);
    EXPECT_EQ(raw.read_to_end(seconds(2)), "") << frame;
    EXPECT_TRUE(raw.ended()) << frame;
  }
}

TEST_F(TimedConnectionTest, ASilentConnectionIsClosedAfterThreeSecondsWithoutAByte) {
  RawSocket raw(endpoint_->socket_path);
  ASSERT_TRUE(raw.connected());
  // Waits until the server has begun its timed wait. Time moved before that would not count
  // towards the limit and would spoil the measured value.
  test_clock_->await_waits(1);
  // Each 25 ms step also allows 1 ms of real time for the hang-up to arrive. The clock can run
  // ahead of the server's thread, so the upper bound below is loose while the lower one is exact.
  const auto moved = test_clock_->advance_until([&] { return raw.hung_up_within(milliseconds(1)); }, milliseconds(25),
                                                milliseconds(7000));
  EXPECT_EQ(raw.read_to_end(seconds(5)), "");
  EXPECT_TRUE(raw.ended());
  EXPECT_GE(moved, milliseconds(3000));
  EXPECT_LT(moved, milliseconds(7000));
  // The handler is told on a server thread, possibly after the client has already seen the end of
  // the stream.
  wait_for([&] { return handler_->released_connections() == 1; });
  EXPECT_EQ(handler_->released_connections(), 1u);
}

TEST_F(ConnectionTest, ResponsesUpTo1MiBGoInOneFrameLongerOnesInPieces) {
  auto raw = raw_authenticated();
  // "bytes" is the size of the whole response text, envelope included, so this response fills a
  // frame to the last byte.
  raw->send_frame(request_text(2, "sized", R"({"bytes":1048576})"));
  auto whole = raw->read_frame();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1048576u);
  EXPECT_TRUE(whole->starts_with(R"({"id":2,"jsonrpc":"2.0","result":"sss)"));

  // One byte over the limit already switches to pieces. They arrive in order, with an index from 0
  // to 4 and a total of 5.
  raw->send_frame(request_text(3, "sized", R"({"bytes":1048577})"));
  for (int i = 0; i < 5; ++i) {
    auto piece = raw->read_frame();
    ASSERT_TRUE(piece);
    auto value = json::parse(*piece);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->find("chunk")->find("index")->as_unsigned(), static_cast<unsigned>(i));
    EXPECT_EQ(value->find("chunk")->find("total")->as_unsigned(), 5u);
  }

  auto client = connect();
  ASSERT_TRUE(client);
  for (std::size_t bytes : {1048576u, 1048577u, 3000000u}) {
    auto result = request(*client, "sized", json::Object{{"bytes", json::Value(std::uint64_t{bytes})}});
    ASSERT_TRUE(result) << result.error().message();
    // The envelope around an empty string: {"id":2,"jsonrpc":"2.0","result":""} is 36 bytes. A
    // response of 1048576 bytes thus carries 1048540 characters of content, and the client must
    // return exactly that many after joining the pieces.
    const std::size_t frame = json::to_text(result_response(json::Value(2), json::Value(""))).size();
    EXPECT_EQ(result->as_string().size() + frame, bytes);  // ids of one digit here
  }
  // One byte more than 16 MiB.
  auto too_large = request(*client, "sized", json::Object{{"bytes", json::Value(std::uint64_t{16777217})}});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "response_too_large: Requested content exceeds the response limit");

  // The size is chosen to need pieces, since the refusal is about the transfer of content. The
  // echo afterwards shows that the connection survives it.
  handler_->unlocked.store(false);
  auto locked = request(*client, "sized", json::Object{{"bytes", json::Value(std::uint64_t{1048577})}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "history_locked: Authorization changed during content transfer");
  EXPECT_TRUE(request(*client, "echo"));
}

TEST_F(ConnectionTest, BadFramesAfterAuthenticationEndTheConnection) {
  // Frame lengths outside 1..1 MiB: no reply, the stream ends.
  for (std::size_t length : {0u, 1048577u}) {
    auto raw = raw_authenticated();
    // The prefix goes out without a body: the server has to judge the length by itself and must
    // not wait for data.
    raw->send_bytes(RawSocket::prefix(length));
    EXPECT_EQ(raw->read_to_end(seconds(2)), "") << length;
    EXPECT_TRUE(raw->ended());
  }
  // An invalid request: invalid_request with id null, then the end.
  for (const std::string& frame : {request_text(1, "m", "[]"),
                                   std::string(R"({"jsonrpc":"2.0","id":1.5,"method":"m"})"),
                                   std::string(R"({"jsonrpc":"2.0","id":1,"method":"m","x":1})")}) {
    // Before authentication a request with array params ends the connection silently, whereas here
    // the same kind of fault still gets a reply.
    auto raw = raw_authenticated();
    raw->send_frame(frame);
    EXPECT_EQ(raw->read_frame(),
              R"({"error":{"code":"invalid_request","message":"Invalid control request"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(raw->read_to_end(seconds(2)), "");
    EXPECT_TRUE(raw->ended());
  }
}

TEST_F(TimedConnectionTest, AClientThatStopsReadingLosesItsConnectionAfterFiveSeconds) {
  auto raw = raw_authenticated();
  // Pieces larger than the socket buffers hold; the client reads none of them.
  raw->send_frame(request_text(2, "sized", R"({"bytes":2000000})"));
  // The writer's wait for the blocked write has begun once the buffers are full.
  wait_for([&] { return test_clock_->waiting_count() >= 3; });
  // Watches for the hang-up without reading. Taking bytes out of the socket would let the blocked
  // write go on, and the limit would not be reached.
  const auto moved = test_clock_->advance_until([&] { return raw->hung_up_within(milliseconds(1)); },
                                                milliseconds(25), milliseconds(9000));
  EXPECT_TRUE(raw->hung_up_within(milliseconds(0)));
  EXPECT_GE(moved, milliseconds(5000));
  EXPECT_LT(moved, milliseconds(9000));
}

TEST_F(ConnectionTest, PermitsAreTriedNeverWaitedFor) {
  auto raw = raw_authenticated();
  // Ids 10 to 17 take the eight ordinary permits of this connection and keep them.
  for (int id = 10; id < 18; ++id) raw->send_frame(request_text(id, "echo", R"({"hold":true})"));
  // The ninth request may be sent only once the eight are in the handler, or it would not be
  // certain which one is refused.
  wait_for([&] { return handler_->held() == 8; });
  raw->send_frame(request_text(18, "echo", R"({"hold":true})"));
  EXPECT_EQ(raw->read_frame(),
            R"({"error":{"code":"too_many_requests","message":"Control request capacity reached"},"id":18,"jsonrpc":"2.0"})");
  // Priority requests have permits of their own: two, not three.
  raw->send_frame(request_text(20, "set_muted", R"({"hold":true})"));
  raw->send_frame(request_text(21, "player_action", R"({"hold":true})"));
  // 8 ordinary and 2 priority requests are now held.
  wait_for([&] { return handler_->held() == 10; });
  raw->send_frame(request_text(22, "lock_history", R"({"hold":true})"));
  EXPECT_EQ(raw->read_frame(),
            R"({"error":{"code":"too_many_requests","message":"Control request capacity reached"},"id":22,"jsonrpc":"2.0"})");
  // The one preview-frame permit is service-wide.
  auto other = raw_authenticated();
  // Accepted while the ordinary and priority permits are used up, so a preview frame draws on
  // neither.
  raw->send_frame(request_text(30, "preview.frame", R"({"hold":true})"));
  wait_for([&] { return handler_->held() == 11; });
  other->send_frame(request_text(31, "preview.frame"));
  EXPECT_EQ(other->read_frame(),
            R"({"error":{"code":"too_many_requests","message":"Control request capacity reached"},"id":31,"jsonrpc":"2.0"})");

  handler_->release_held();
  // 8 + 2 + 1 held requests are answered now. The refusals were read before, and the answers are
  // just counted because their order is not fixed.
  int answered = 0;
  while (answered < 11 && raw->read_frame()) ++answered;
  EXPECT_EQ(answered, 11);
  // Shows that the permits came back once the held requests had finished.
  raw->send_frame(request_text(40, "echo", R"({"n":1})"));
  EXPECT_EQ(raw->read_frame(), R"({"id":40,"jsonrpc":"2.0","result":{"n":1}})");
}

TEST_F(ConnectionTest, ServiceWidePermitsAreSharedByAllConnections) {
  std::vector<std::unique_ptr<RawSocket>> clients;
  // 8 connections with 8 held requests each reach the service-wide limit of 64 without any of them
  // exceeding its own.
  for (int c = 0; c < 8; ++c) {
    clients.push_back(raw_authenticated());
    for (int id = 10; id < 18; ++id) clients.back()->send_frame(request_text(id, "echo", R"({"hold":true})"));
  }
  wait_for([&] { return handler_->held() == 64; });
  ASSERT_EQ(handler_->held(), 64);
  // This connection holds no permit yet, so its refusal must come from the shared limit.
  auto ninth = raw_authenticated();
  ninth->send_frame(request_text(2, "echo"));
  EXPECT_EQ(ninth->read_frame(),
            R"({"error":{"code":"too_many_requests","message":"Control request capacity reached"},"id":2,"jsonrpc":"2.0"})");
  // Priority requests still have permits of their own.
  ninth->send_frame(request_text(3, "set_muted"));
  // An unknown-method error is the sign of success here: the request got past the permits and
  // reached the handler.
  EXPECT_EQ(ninth->read_frame(), R"({"error":{"code":"method_not_found","message":"Unknown control method"},"id":3,"jsonrpc":"2.0"})");
  handler_->release_held();
  for (auto& client : clients) {
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(client->read_frame());
  }
}

TEST_F(ConnectionTest, ARequestThatOutlivesItsConnectionWritesNothingAndCleansUpAgain) {
  auto raw = raw_authenticated();
  raw->send_frame(request_text(2, "echo", R"({"hold":true})"));
  wait_for([&] { return handler_->held() == 1; });
  // The connection ends while its request is still in the handler, which gives the first release
  // call. The second follows when that request returns, so that whatever it left behind after the
  // first is cleaned up too.
  raw->close();
  wait_for([&] { return handler_->release_calls() == 1; });
  EXPECT_EQ(handler_->release_calls(), 1u);
  handler_->release_held();
  wait_for([&] { return handler_->release_calls() == 2; });
  EXPECT_EQ(handler_->release_calls(), 2u);
  // Both calls concern the same connection, so it counts once.
  EXPECT_EQ(handler_->released_connections(), 1u);
}

TEST_F(ConnectionTest, AHandlerThatThrowsIsAnsweredAndLoggedAndTheConnectionServesOn) {
  auto& log = test::CapturedLog::get();
  // Drops lines logged earlier, as the test expects exactly one of its own.
  log.take();
  auto raw = raw_authenticated();
  raw->send_frame(request_text(2, "throw"));
  EXPECT_EQ(raw->read_frame(), R"({"error":{"code":"internal_error","message":"Internal service error; inspect )"
                               R"(operation state before retrying"},"id":2,"jsonrpc":"2.0"})");
  raw->send_frame(request_text(3, "echo", R"({"still":true})"));
  EXPECT_EQ(raw->read_frame(), R"({"id":3,"jsonrpc":"2.0","result":{"still":true}})");

  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  // The log line names the source file and line but not the content of the exception.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("vurn_desktop_lib::app::diagnostics INTERNAL_FAULT "
                                                    "file=connection\\.cc line=[0-9]+ payload=redacted")))
      << lines[0];
}

TEST_F(ConnectionTest, TheSeventeenthClientIsClosedWithoutAReply) {
  std::vector<std::unique_ptr<RawSocket>> served;
  for (int i = 0; i < 16; ++i) served.push_back(raw_authenticated());
  RawSocket extra(endpoint_->socket_path);
  // The system completes a connect as soon as the listener has room in its backlog, so this holds
  // even for a client the server will turn away.
  ASSERT_TRUE(extra.connected());
  extra.send_frame(authenticate_text(token_params()));
  EXPECT_EQ(extra.read_to_end(seconds(2)), "");
  EXPECT_TRUE(extra.ended());

  // A slot comes back when a served connection ends.
  served.front()->close();
  // Without this wait the new client could arrive before the slot is free and be closed as the
  // seventeenth again.
  wait_for([&] { return handler_->released_connections() == 1; });
  auto client = connect();
  EXPECT_TRUE(client) << client.error().message();
}

TEST_F(ConnectionTest, TheStopSignalIsRaisedAfterTheAnswerToServiceStop) {
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_FALSE(stop_raised_.load());
  auto stopped = request(*client, "service.stop");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(json::to_text(*stopped), R"({"state":"stopping"})");
  // The signal follows the answer, so it may not be raised yet when the client returns.
  wait_for([&] { return stop_raised_.load(); });
  EXPECT_TRUE(stop_raised_.load());
}

TEST_F(TimedConnectionTest, ChangeEventsThroughTheClient) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto next = request(*client, "events.next");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message(), "invalid_request: Subscribe before receiving events");

  auto watermark = request(*client, "events.subscribe");
  ASSERT_TRUE(watermark);
  // Nothing has been published yet, so the watermark is 0 and the first event will have sequence
  // number 1.
  EXPECT_EQ(watermark->find("seq")->as_unsigned(), 0u);
  EXPECT_EQ(watermark->find("resource")->as_string(), "watermark");
  // Runs on its own thread, because the call stays open until an event comes or the test clock has
  // moved far enough for the empty answer.
  auto quiet = std::async(std::launch::async, [&] { return request(*client, "events.next"); });
  const auto moved = test_clock_->advance_until(
      [&] { return quiet.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(25), seconds(60));
  EXPECT_EQ(json::to_text(*quiet.get()), R"({"event":null})");
  EXPECT_GE(moved, milliseconds(1000));

  // One event more than the subscriber's queue keeps. Event 1 is lost, which the client learns
  // from a single resync notice, and delivery then goes on with event 2.
  for (int i = 0; i < 129; ++i) bus_->publish("workspace");
  EXPECT_EQ(json::to_text(*request(*client, "events.next")), R"({"resync_required":true})");
  auto event = request(*client, "events.next");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->find("event")->find("seq")->as_unsigned(), 2u);
}

TEST_F(ConnectionTest, OnlyTheRevisionMethodsSeeTheExpectedRevision) {
  auto client = connect();
  ASSERT_TRUE(client);
  // Both requests pass revision 7, so the difference in what the handler sees comes from the
  // method alone.
  auto plain = runtime_->block_on(client->request("whoami", nullptr, std::nullopt, 7));
  EXPECT_TRUE(plain->find("expected_revision")->is_null());
  auto revision = runtime_->block_on(client->request("update_settings", nullptr, std::nullopt, 7));
  ASSERT_TRUE(revision);
  EXPECT_EQ(json::to_text(*revision), R"({"expected_revision":7,"gui":false,"id":3})");
}

}  // namespace
}  // namespace vurn::control::testing
