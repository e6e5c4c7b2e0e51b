/*
 * Checks what a request must pass besides its handler: origin, token, rate limits, permits and the
 * time-out, along with the idempotency key rules and the rate limiter on its own. The live tests
 * work through the shared `core_` and `state_`: ingests are held or the database thread is
 * blocked, replies are collected on other threads, and `capacity` shows how many permits are left.
 * Held ingests and the blocked thread are released before the fatal assertions that follow, since
 * leaving a test early would keep them waiting.
 */
#include "integrations/api/request_gate.h"

#include "integrations/api/api_fixture.h"
#include "runtime/runtime_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vurn::integrations::api {
namespace {

using namespace std::chrono_literals;
using testing::ApiTest;
using testing::bearer;
using testing::error_body;
using testing::Header;
using testing::http_request;
using testing::json_request;
using testing::kToken;
using testing::webhook_source;
namespace http = boost::beast::http;

// No value leaves the header out; an empty string sends it empty. The rules treat the two
// differently: the first is accepted without a key, the second is refused.
ApiRequest with_key(std::optional<std::string> key) {
  ApiRequest request;
  if (key) request.headers.insert("Idempotency-Key", *key);
  return request;
}

TEST(IdempotencyKeyTest, HeaderRules) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> key;  // when accepted
    const char* refusal = nullptr;
  };
  // The characters are checked before the length: 301 bytes ending in 0x7F give the character
  // refusal. A tab inside the value passes, and so do 200 bytes but not 201.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"kept as sent", std::string("Key 1\twith Case"), std::string("Key 1\twith Case")},
      {"200 bytes", std::string(200, 'k'), std::string(200, 'k')},
      {"201 bytes", std::string(201, 'k'), std::nullopt, "Idempotency-Key must contain 1 to 200 bytes"},
      {"empty", std::string(), std::nullopt, "Idempotency-Key must contain 1 to 200 bytes"},
      {"not ASCII", std::string("k\xC3\xA9"), std::nullopt, "Invalid Idempotency-Key"},
      {"long and not ASCII", std::string(300, 'k') + "\x7F", std::nullopt, "Invalid Idempotency-Key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_idempotency_key(with_key(c.header));
    if (c.refusal) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), c.refusal);
    } else {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(*parsed, c.key);
    }
  }
}

class RateLimiterTest : public runtime::testing::RuntimeTest {
 protected:
  // Time is passed in as an offset from a fixed start, so a minute of traffic is tested without
  // waiting for it.
  bool allow(const std::string& key, std::size_t limit, ApiRateLimiter::Clock::duration at) {
    return run(limiter_.allow_at(key, limit, start_ + at));
  }
  ApiRateLimiter limiter_;
  ApiRateLimiter::Clock::time_point start_ = ApiRateLimiter::Clock::now();
};

TEST_F(RateLimiterTest, SlidingWindowFreesOnePlaceSixtySecondsAfterEachRequest) {
  EXPECT_TRUE(allow("ip:a", 3, 0s));
  EXPECT_TRUE(allow("ip:a", 3, 10s));
  EXPECT_TRUE(allow("ip:a", 3, 20s));
  EXPECT_FALSE(allow("ip:a", 3, 30s));
  EXPECT_FALSE(allow("ip:a", 3, 59s));  // refusals are not recorded
  EXPECT_TRUE(allow("ip:b", 3, 59s));   // keys are counted apart
  // At 60 s the request of 0 s has left the window and those of 10 s and 20 s remain, so there is
  // room for a third. At 65 s the window holds 10, 20 and 60 and is full; at 70 s the one of 10 s
  // has gone.
  EXPECT_TRUE(allow("ip:a", 3, 60s));
  EXPECT_FALSE(allow("ip:a", 3, 65s));
  EXPECT_TRUE(allow("ip:a", 3, 70s));
}

TEST_F(RateLimiterTest, AFullTableIsPrunedAndRefusesNewKeysWhileItStaysFull) {
  // The loop includes kMaxKeys itself, so one key more than that is stored: the table may pass the
  // mark by one before new keys are refused.
  for (std::size_t i = 0; i <= ApiRateLimiter::kMaxKeys; ++i) ASSERT_TRUE(allow("ip:" + std::to_string(i), 1, 0s));
  // More than 4096 keys, all active: a new key is refused, a known one counted.
  EXPECT_FALSE(allow("ip:new", 5, 1s));
  EXPECT_TRUE(allow("ip:7", 5, 1s));
  // Once they are idle for 60 s they are pruned and new keys come in.
  EXPECT_TRUE(allow("ip:new", 5, 61s + 1ms));
}

// Every refusal of the gate is the API's error form.
void expect_error(const testing::Reply& reply, int status, const std::string& text) {
  EXPECT_EQ(reply.status, status) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, error_body(text));
}

TEST_F(ApiTest, AuthorizationRefusals) {
  // These two tokens exist, one for a disabled source and one for a source that is not a webhook.
  // The table expects the same text for them as for an unknown token, so the reply does not tell
  // the cases apart.
  add_source(webhook_source("off", false), "disabled-token-0123456789abcdef01234567");
  add_source(webhook_source("ui", true, "local"), "local-token-0123456789abcdef0123456789");
  start_server();
  struct Case {
    const char* name;
    std::vector<Header> headers;
    int status;
    const char* text;
  };
  const std::string long_token(257, 't');
  // A token of 256 bytes is still looked up; one of 257, or with bytes outside visible ASCII,
  // counts as no token. With two spaces the second belongs to the token, which is then unknown. An
  // origin, even an empty one, is refused before a missing token is.
  const Case cases[] = {
      {"no header", {}, 401, "Bearer token required"},
      {"lower-case scheme", {{"Authorization", "bearer " + kToken}}, 401, "Bearer token required"},
      {"scheme alone", {{"Authorization", "Bearer"}}, 401, "Bearer token required"},
      {"not visible ASCII", {{"Authorization", "Bearer " + kToken + "\xC3\xA9"}}, 401, "Bearer token required"},
      {"257 bytes", {{"Authorization", "Bearer " + long_token}}, 401, "Bearer token required"},
      {"256 bytes, unknown", {{"Authorization", "Bearer " + std::string(256, 't')}}, 401,
       "Invalid or disabled source token"},
      {"two spaces", {{"Authorization", "Bearer  " + kToken}}, 401, "Invalid or disabled source token"},
      // Header values lose their trailing white space, so a blank token arrives as the scheme alone.
      {"blank token", {{"Authorization", "Bearer  \t "}}, 401, "Bearer token required"},
      {"wrong token", bearer("wrong-token-0123456789abcdef0123456789"), 401, "Invalid or disabled source token"},
      {"disabled source", bearer("disabled-token-0123456789abcdef01234567"), 401, "Invalid or disabled source token"},
      {"not a webhook", bearer("local-token-0123456789abcdef0123456789"), 401, "Invalid or disabled source token"},
      {"origin with a valid token", {{"Authorization", "Bearer " + kToken}, {"Origin", "http://x"}}, 403,
       "Browser-origin requests are not enabled"},
      {"empty origin", {{"Origin", ""}}, 403, "Browser-origin requests are not enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(get("/v1/health", c.headers), c.status, c.text);
  }
}

TEST_F(ApiTest, UnknownPathsAnswerOnlyBehindTheGate) {
  start_server();
  // Without a token even an unknown path answers 401, so the reply does not reveal whether the
  // path exists.
  expect_error(get("/nowhere", {}), 401, "Bearer token required");
  auto unknown = get("/nowhere");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "");
  for (const char* path : {"/v1/jobs/", "/v1/jobs/a/b", "/v1/health/", "/v1/reminders/a", "/v1/reminders//action"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
  auto wrong_method = get("/v1/events");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.allow, "POST");
  EXPECT_EQ(wrong_method.body, "");
  auto post_health = post("/v1/health", "{}");
  EXPECT_EQ(post_health.status, 405);
  EXPECT_EQ(post_health.allow, "GET,HEAD");
}

TEST_F(ApiTest, RequestsWhoseTokenFailsAreLimitedApartFromTheAuthorisedOnes) {
  add_source(webhook_source("second"), testing::kOtherToken);
  start_server();
  // A flood without a valid token still meets the address limit.
  const std::vector<Header> refused[] = {{}, bearer("wrong-token"), {{"Authorization", "Basic x"}}};
  for (int i = 0; i < 300; ++i) {
    const int expected = i < static_cast<int>(kAddressLimit) ? 401 : 429;
    ASSERT_EQ(get("/v1/health", refused[i % 3]).status, expected) << i;
  }
  expect_error(get("/v1/health", {}), 429, "Request limit exceeded");
  // The authorised clients of the address keep their own budget, all of it
  // (spread over two sources, each below its own limit).
  for (int i = 0; i < 90; ++i) ASSERT_EQ(get("/v1/health").status, 200) << i;
  for (int i = 0; i < 90; ++i) ASSERT_EQ(get("/v1/health", bearer(testing::kOtherToken)).status, 200) << i;
  expect_error(get("/v1/health"), 429, "Request limit exceeded");
  // Another peer address has windows of its own.
  auto other = http_request(port_, http::verb::get, "/v1/health", bearer(), {}, "127.0.0.2");
  EXPECT_EQ(other.status, 200);
  auto other_refused = http_request(port_, http::verb::get, "/v1/health", {}, {}, "127.0.0.2");
  expect_error(other_refused, 401, "Bearer token required");
  // The origin refusal comes before any limit.
  expect_error(get("/v1/health", {{"Origin", "null"}}), 403, "Browser-origin requests are not enabled");
}

TEST_F(ApiTest, SourceLimitSpansAddresses) {
  start_server();
  for (int i = 0; i < 60; ++i) ASSERT_EQ(get("/v1/health").status, 200) << i;
  // 60 requests from each of two addresses make 120, the source's limit, so the first from a third
  // address is refused. The text names the source, which tells this refusal from that of the
  // address limit.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(http_request(port_, http::verb::get, "/v1/health", bearer(), {}, "127.0.0.3").status, 200) << i;
  }
  expect_error(http_request(port_, http::verb::get, "/v1/health", bearer(), {}, "127.0.0.4"), 429,
               "Source request limit exceeded");
  add_source(webhook_source("second"), testing::kOtherToken);
  // The limit belongs to the source: another token gets through from an address already used.
  EXPECT_EQ(get("/v1/health", bearer(testing::kOtherToken)).status, 200);
}

TEST_F(ApiTest, StoppingAndAStoppedDatabase) {
  start_server();
  core_->stopping_ = true;
  // With and without a token the answer is the same, so the stopping check comes before the token
  // check.
  for (const auto& headers : {testing::bearer(), std::vector<Header>{}}) {
    auto stopping = get("/v1/health", headers);
    expect_error(stopping, 503, "Service is stopping");
    EXPECT_EQ(stopping.retry_after, std::to_string(kRetryAfterSeconds));
  }
  core_->stopping_ = false;
  // A body that throws ends the database thread; later calls find it stopped.
  auto fault = [](storage::sqlite::Connection&) -> Result<void> { throw std::runtime_error("end the thread"); };
  EXPECT_FALSE(on_db(std::move(fault)));
  // A token lookup that fails is an invalid token, never a server error.
  expect_error(get("/v1/health"), 401, "Invalid or disabled source token");
}

TEST_F(ApiTest, SixtyFourRequestsInProgressRefuseTheNextAtOnce) {
  start_server();
  core_->hold_ingests(true);
  std::vector<std::future<testing::Reply>> held;
  for (int i = 0; i < 64; ++i) {
    // launch::async gives each post a thread of its own. A deferred one would not send until `get`
    // is called, and the permits would not run out.
    held.push_back(std::async(std::launch::async, [this, i] {
      return post("/v1/speak", R"({"text":"held )" + std::to_string(i) + R"("})");
    }));
  }
  // Kept in a variable and not asserted here: leaving the test now would block in the futures'
  // destructors, which wait for posts whose handlers are still held.
  const bool full = vurn::testing::eventually([&] { return state_->capacity.available() == 0; });
  if (full) {
    expect_error(get("/v1/health"), 429, "Request capacity reached");  // tried, not waited for
    // A request whose token fails is refused for its token, holding no permit.
    expect_error(get("/v1/health", {}), 401, "Bearer token required");
    expect_error(get("/v1/health", bearer("wrong-token-0123456789abcdef0123456789")), 401,
                 "Invalid or disabled source token");
  }
  core_->hold_ingests(false);
  ASSERT_TRUE(full);
  for (auto& reply : held) EXPECT_EQ(reply.get().status, 202);
  EXPECT_EQ(get("/v1/health").status, 200);
}

// The time-out counts from the token check: a check that waits for a busy
// database is answered 408, and no permit is taken meanwhile.
TEST_F(ApiTest, TheTimeOutSpansTheTokenCheck) {
  start_server(std::make_shared<ApiState>(core_, 300ms));
  // A changed source row: the next token check reads the database.
  add_source(webhook_source("second"), testing::kOtherToken);
  std::promise<void> release;
  auto hold = [released = release.get_future().share()](storage::sqlite::Connection&) -> Result<void> {
    released.wait();
    return {};
  };
  ASSERT_TRUE(db().post(std::move(hold)));
  auto waiting = std::async(std::launch::async, [this] { return get("/v1/health"); });
  // The lowest count seen, sampled about every millisecond until the reply comes; a permit held
  // across a sample would lower it. The 20 s bound ends the loop if there is no reply.
  std::size_t fewest_permits = kRequestPermits;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (waiting.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    fewest_permits = std::min(fewest_permits, state_->capacity.available());
  }
  // Read before the release, so true means the reply came while the database was still blocked.
  // The release then goes ahead of the assertion, as the blocked thread waits for it.
  const bool answered = waiting.wait_for(0s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered);
  expect_error(waiting.get(), 408, "Request timed out");
  EXPECT_EQ(fewest_permits, kRequestPermits);
  EXPECT_EQ(get("/v1/health").status, 200);
}

TEST_F(ApiTest, SlowHandlerIsAnsweredAfterTheTimeOut) {
  start_server(std::make_shared<ApiState>(core_, 300ms));
  core_->hold_ingests(true);
  auto reply = post("/v1/speak", R"({"text":"slow"})");  // the handler is held past the time-out
  // The permit goes back just after the reply is handed on, while the
  // abandoned handler would still be held.
  const bool returned = vurn::testing::eventually([&] { return state_->capacity.available() == kRequestPermits; });
  core_->hold_ingests(false);
  expect_error(reply, 408, "Request timed out");
  EXPECT_TRUE(returned);
}

TEST_F(ApiTest, ABodyStillArrivingCountsAgainstTheTimeOut) {
  start_server(std::make_shared<ApiState>(core_, 1s));
  const std::string body = R"({"text":"sent one byte at a time"})";
  testing::RawConnection client(port_);
  ASSERT_TRUE(client.connected());
  // The head announces the whole length, so the server has to keep waiting for the rest.
  ASSERT_TRUE(client.send(testing::upload_head(body.size())));
  // One byte every 150 ms would take about 5 s; the answer comes first.
  std::size_t sent = 0;
  // 34 bytes at 150 ms each take 5.1 s; with a time-out of 1 s the reply is due after about 7 of
  // them. A failed send also ends the loop, as the server may have closed the connection by then.
  while (sent < body.size() && !client.answered()) {
    if (!client.send(body.substr(sent++, 1))) break;
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_LT(sent, body.size());
  expect_error(client.reply(), 408, "Request timed out");
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(state_->capacity.available(), kRequestPermits);
}

TEST_F(ApiTest, UnfinishedUploadsHoldTheirPermits) {
  start_server();
  std::vector<std::unique_ptr<testing::RawConnection>> uploads;
  // Six uploads more than the 64 requests that use up the permits in the earlier test. Each
  // announces 100 bytes and sends 9, so none of them completes.
  for (int i = 0; i < 70; ++i) {
    uploads.push_back(std::make_unique<testing::RawConnection>(port_));
    ASSERT_TRUE(uploads.back()->connected()) << i;
    ASSERT_TRUE(uploads.back()->send(testing::upload_head(100) + R"({"text":")")) << i;
  }
  ASSERT_TRUE(vurn::testing::eventually([&] { return state_->capacity.available() == 0; }));
  expect_error(get("/v1/health"), 429, "Request capacity reached");
  // Uploads that end early give their permits back.
  uploads.clear();
  ASSERT_TRUE(vurn::testing::eventually([&] { return state_->capacity.available() == kRequestPermits; }));
  EXPECT_EQ(get("/v1/health").status, 200);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(ApiTest, AClientThatLeavesDoesNotStopItsRequest) {
  start_server();
  // Held, so that the job cannot be stored before the client has gone.
  core_->hold_ingests(true);
  {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> request(http::verb::post, "/v1/events", 11);
    for (const Header& header : json_request()) request.insert(header.name, header.value);
    request.body() = R"({"text":"posted and left"})";
    request.prepare_payload();
    http::write(stream, request);
  }  // closed before any reply
  const bool begun = vurn::testing::eventually([&] { return core_->ingests_begun() == 1; });
  core_->hold_ingests(false);
  ASSERT_TRUE(begun);
  // Polled, since the release only lets the handler go on and there is no reply to wait for. The
  // job must appear and the permit come back without a client.
  EXPECT_TRUE(vurn::testing::eventually([&] { return query<std::int64_t>("SELECT COUNT(*) FROM jobs") == 1; }));
  EXPECT_TRUE(vurn::testing::eventually([&] { return state_->capacity.available() == kRequestPermits; }));
}

}  // namespace
}  // namespace vurn::integrations::api
