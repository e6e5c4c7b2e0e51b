/*
 * Lets a test drive the API over TCP and steer the core behind it from the test's own thread.
 * ApiTest builds the database, then TestCore, then one source whose token the request helpers send
 * by default; start_server binds a port and leaves its number in port_ for get and post. A request
 * goes through the router to TestCore, whose switches can hold, refuse or record it, and the
 * answer comes back as a Reply. The test and the runtime's threads share TestCore, so what changes
 * while it serves sits behind a mutex or in atomics. Teardown runs backwards: server, core,
 * database.
 */
#pragma once
// The local API over real parts: a service database in a temporary
// directory, the 2-thread runtime, the real router and HTTP server on a
// loopback port, and a plain HTTP client. The core is a small stand-in
// behind LocalApiCore whose message door stores through the real job store.

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "integrations/api/api_core.h"
#include "integrations/api/http_server.h"
#include "integrations/api/listener.h"
#include "integrations/api/router.h"
#include "platform/clock/system_clock.h"
#include "runtime/notify.h"
#include "runtime/timer.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/jobs/update.h"
#include "storage/stores/sources/token_hash.h"
#include "support/service_db_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::integrations::api::testing {

inline const std::string kToken = "test-token-0123456789abcdef0123456789";
// SetUp registers kToken alone, so this token belongs to no source until a test adds one for it.
inline const std::string kOtherToken = "other-token-0123456789abcdef012345678";

// Holds plain references to the runtime and the database, so both must outlive it;
// ApiTest::TearDown drops its core before the base class takes them down. The setters may be
// called while requests are running, except set_clock.
class TestCore : public LocalApiCore {
 public:
  TestCore(runtime::Runtime& runtime, const storage::Database& db) : runtime_(runtime), db_(db) {}

  boost::asio::any_io_executor runtime_executor() override { return runtime_.executor(); }
  bool stopping() const override { return stopping_; }
  const storage::Database& database() const override { return db_; }
  const runtime::Clock& clock() const override { return *clock_; }

  boost::asio::awaitable<domain::model::ServerSettings> server_settings() override {
    // No suspension point lies between taking the lock and co_return, so the thread that locks the
    // mutex also unlocks it, as std::mutex requires.
    std::lock_guard lock(mutex_);
    co_return settings_;
  }
  runtime::WatchReceiver<domain::model::ServerSettings> server_settings_writes() override { return writes_.second; }
  boost::asio::awaitable<void> change_api_status(std::function<void(ApiStatus&)> change) override {
    std::lock_guard lock(mutex_);
    // The callback edits the status in place under the lock. It must not call status() or another
    // locking member, since the mutex is not recursive and the call would deadlock.
    change(status_);
    co_return;
  }
  boost::asio::awaitable<HealthInputs> health_inputs() override {
    std::lock_guard lock(mutex_);
    co_return health_;
  }
  void notify_changed() override { ++changes_; }

  boost::asio::awaitable<Result<domain::model::Job>> ensure_running(domain::model::Incoming incoming,
                                                                   domain::model::Source source, std::string kind,
                                                                   std::optional<std::string> key,
                                                                   storage::db_jobs::AlongsideWrite alongside) override {
    // Both refusals come before the counter, so ingests_begun() leaves out an ingest turned away
    // for stopping or for a disabled source.
    if (stopping_) co_return fail("Service is stopping");
    if (!source.enabled) co_return fail("来源已停用");
    // Counted before the hold below, so a test that sees the number rise knows the request has
    // come this far and, with the hold on, stays here until it is lifted. The hold polls every 2
    // ms rather than blocking, which leaves the runtime's threads free for other requests.
    ++ingests_begun_;
    while (ingest_held_) co_await runtime::sleep_for(std::chrono::milliseconds(2));
    auto stored = co_await storage::db_jobs::ingest_event(db_, std::move(source), std::move(incoming),
                                                          std::move(kind), std::move(key), 0, std::nullopt,
                                                          std::move(alongside));
    // A failed store returns here, before the hold flag is read, so the flag stays set for the
    // next ingest that succeeds.
    if (!stored) co_return std::unexpected(stored.error());
    // exchange makes the hold fire once: of several ingests, one posts the blocking job. It is
    // posted after the ingest was stored, so this job is in the database and only later database
    // work queues up behind the block.
    if (hold_database_.exchange(false)) {
      // Keeps the database thread busy with the next job until released
      // (or the core is gone).
      auto hold = [released = released_](storage::sqlite::Connection&) -> Result<void> {
        // The closure owns a copy of the shared future and so needs nothing from the core. If the
        // promise is destroyed unset, the future becomes ready with a broken-promise error, and
        // wait(), unlike get(), returns without throwing it.
        released.wait();
        return {};
      };
      (void)db_.post(std::move(hold));
    }
    co_return std::move(stored->job);
  }
  boost::asio::awaitable<Result<void>> run_job_action(std::string job_id, std::string action) override {
    // The refusal is copied out so that the lock ends with this block. Held across the co_await
    // further down, it could be released on another runtime thread than the one that took it,
    // which std::mutex does not allow.
    std::optional<std::string> refusal;
    {
      std::lock_guard lock(mutex_);
      // Recorded ahead of the refusal check, so actions() also lists the actions that were
      // refused. An entry reads like "mine:cancel".
      actions_.push_back(job_id + ":" + action);
      refusal = action_refusal_;
    }
    if (refusal) co_return fail(*refusal);
    // Reports success and writes nothing, which leaves the job in the status it had.
    if (keep_status_) co_return Result<void>();
    // The rule does not look at the action's name: whatever is asked for, the job ends as
    // "cancelled".
    storage::db_jobs::ChangeRule cancel = [](domain::model::Job& job, std::int64_t) -> Result<bool> {
      job.status = "cancelled";
      return true;
    };
    auto changed = co_await storage::db_jobs::update_job(db_, std::move(job_id), std::move(cancel));
    if (!changed) co_return std::unexpected(changed.error());
    co_return Result<void>();
  }

  // Set by the tests.
  void set_settings(domain::model::ServerSettings settings) {
    // Value and wake-up change under one lock, the value first. A listener woken by the send that
    // then asks server_settings() waits for the lock and reads the new settings, not the old ones.
    // The copy has to come before the move.
    std::lock_guard lock(mutex_);
    settings_ = settings;
    writes_.first.send(std::move(settings));
  }
  void set_health(HealthInputs health) {
    std::lock_guard lock(mutex_);
    health_ = std::move(health);
  }
  // Ingests wait while held; ingests_begun() counts those that came.
  void hold_ingests(bool held) { ingest_held_ = held; }
  int ingests_begun() const { return ingests_begun_; }
  // After the next ingest, the database thread runs nothing else until
  // release_database().
  void hold_database_after_ingest() { hold_database_ = true; }
  // Once only.
  void release_database() { release_.set_value(); }
  // Stays in force for all later actions; there is no call that lifts it.
  void refuse_actions(std::string text) {
    std::lock_guard lock(mutex_);
    action_refusal_ = std::move(text);
  }
  void keep_status_on_action() { keep_status_ = true; }
  ApiStatus status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  int changes() const { return changes_; }
  // Before the listener starts.
  void set_clock(std::shared_ptr<const runtime::Clock> clock) { clock_ = std::move(clock); }
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_status_{false};

 private:
  runtime::Runtime& runtime_;
  const storage::Database& db_;
  std::shared_ptr<const runtime::Clock> clock_ = platform::system_clock();
  // Guards settings_, status_, health_, action_refusal_ and actions_. The switches and counters
  // are atomics instead, so the ingest hold can be polled without the lock. clock_ has neither,
  // which is why it must be set before anything reads it.
  std::mutex mutex_;
  domain::model::ServerSettings settings_;
  std::pair<runtime::WatchSender<domain::model::ServerSettings>, runtime::WatchReceiver<domain::model::ServerSettings>>
      writes_ = runtime::watch(domain::model::ServerSettings{});
  ApiStatus status_;
  HealthInputs health_;
  std::optional<std::string> action_refusal_;
  std::vector<std::string> actions_;
  std::atomic<int> changes_{0};
  std::atomic<bool> ingest_held_{false};
  std::atomic<int> ingests_begun_{0};
  std::atomic<bool> hold_database_{false};
  std::promise<void> release_;
  // Must stay declared after release_, because members are initialised in declaration order and
  // this one takes its future. get_future() works only once per promise, so the shared future is
  // kept and copied for each use.
  std::shared_future<void> released_ = release_.get_future().share();
};

// A status of 0 means no reply was received. A header the server did not send reads as an empty
// string, the same as one sent empty.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string allow;
  std::string retry_after;
};

struct Header {
  std::string name;
  std::string value;
};

// One request on a connection of its own; status 0 when the connection
// failed before a reply.
inline Reply http_request(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                          const std::vector<Header>& headers, const std::string& body = {},
                          const char* from = nullptr) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  // The calls below are synchronous, so this context is never run. The connection closes when the
  // stream goes out of scope, so requests never share one.
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(30));
  if (from) {
    auto& socket = stream.socket();
    socket.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) socket.bind({boost::asio::ip::make_address(from), 0}, ec);
    if (ec) return {};
  }
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  // insert keeps repeated names where set would replace them, so a test can send the same header
  // twice.
  for (const Header& header : headers) request.insert(header.name, header.value);
  request.body() = body;
  // Sets Content-Length from the body. A POST with an empty body gets "Content-Length: 0"; a GET
  // without a body goes out with no length at all.
  if (!body.empty() || method == http::verb::post) request.prepare_payload();
  http::write(stream, request, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 16 << 20 is 16 MiB; a longer body makes the read fail and gives status 0.
  parser.body_limit(16 << 20);
  // A reply to HEAD may state a Content-Length with no body after it. Without skip the parser
  // would wait for bytes that never come.
  if (method == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser, ec);
  if (ec) return {};
  const auto& response = parser.get();
  Reply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.content_type = std::string(response[http::field::content_type]);
  reply.allow = std::string(response[http::field::allow]);
  reply.retry_after = std::string(response[http::field::retry_after]);
  reply.body = response.body();
  return reply;
}

// A connection that sends what the test gives, byte for byte, and reads one
// reply; for requests an HTTP client library would not send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : stream_(io_) {
    stream_.expires_after(std::chrono::seconds(30));
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error_);
  }
  bool connected() const { return !error_; }
  // False once the peer no longer takes bytes.
  bool send(std::string_view bytes) {
    // Writes until all the bytes are taken or an error occurs, so true means handed to the system,
    // not read by the server.
    boost::beast::error_code ec;
    boost::asio::write(stream_.socket(), boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // Whether the server has answered (or closed) by now.
  bool answered() {
    boost::beast::error_code ec;
    return stream_.socket().available(ec) > 0 || ec;
  }
  // The reply, or status 0 when the connection ended without one or none
  // came within `within`.
  Reply reply(std::chrono::seconds within = std::chrono::seconds(20)) {
    namespace http = boost::beast::http;
    // Asynchronous, since the stream's time limit holds for those only.
    stream_.expires_after(within);
    boost::beast::error_code ec;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 << 20);
    // The handler refers to locals of this function. That holds because run() below returns only
    // once the read has finished or timed out. buffer_ is a member, so bytes read past this reply
    // are kept for the next call.
    http::async_read(stream_, buffer_, parser, [&ec](boost::beast::error_code e, std::size_t) { ec = e; });
    // An io_context that ran out of work stays stopped. Without restart(), run() would return at
    // once on the second call and the read would never happen.
    io_.restart();
    io_.run();
    if (ec) return {};
    Reply out;
    out.status = static_cast<int>(parser.get().result_int());
    out.content_type = std::string(parser.get()[http::field::content_type]);
    out.body = parser.get().body();
    return out;
  }
  // True when the server closes the connection within `within` without a byte.
  bool closed_silently(std::chrono::milliseconds within) {
    stream_.expires_after(within);
    char byte = 0;
    boost::beast::error_code ec;
    std::size_t n = 0;
    // Reads from the socket directly, past buffer_, and consumes the byte if one arrives.
    stream_.async_read_some(boost::asio::buffer(&byte, 1), [&](boost::beast::error_code e, std::size_t got) {
      ec = e;
      n = got;
    });
    io_.restart();
    io_.run();
    // Running out of time sets a timeout error, which is neither of these two, so a connection
    // still open after `within` gives false. So does a server that sends even one byte before
    // closing.
    return n == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset);
  }

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  boost::beast::error_code error_;
};

// The head of a POST to /v1/events with the test token and a declared body length.
inline std::string upload_head(std::size_t length) {
  // Ends with the blank line and sends no body, so the test decides how many of the declared bytes
  // follow, and when.
  return "POST /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

inline std::vector<Header> bearer(const std::string& token = kToken) {
  return {{"Authorization", "Bearer " + token}};
}
inline std::vector<Header> json_request(const std::string& token = kToken) {
  auto headers = bearer(token);
  headers.push_back({"Content-Type", "application/json"});
  return headers;
}

inline std::string error_body(const std::string& text) {
  // Goes through the JSON writer instead of pasting strings, so quotes in the text are escaped and
  // Chinese text takes the writer's own form.
  return domain::json::to_text(domain::json::Value(domain::json::Object{{"error", domain::json::Value(text)}}));
}

// A webhook source with its token, stored the way the sources store keeps it.
inline domain::model::Source webhook_source(std::string id, bool enabled = true, std::string kind = "webhook") {
  domain::model::Source source;
  source.id = std::move(id);
  // Reads source.id because the parameter was moved from on the line above. The id "hook" gives
  // the name "Hook hook".
  source.name = "Hook " + source.id;
  source.kind = std::move(kind);
  source.enabled = enabled;
  source.sensitivity = "normal";
  return source;
}

class ApiTest : public storage::db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    // The base SetUp must have run: the core takes references to the runtime and the database.
    core_ = std::make_shared<TestCore>(*runtime_, db());
    add_source(webhook_source("hook"), kToken);
  }
  void TearDown() override {
    // The server goes first, since requests in progress still call into the core.
    stop_server();
    core_.reset();
    ServiceDbTest::TearDown();
  }

  void add_source(const domain::model::Source& source, const std::string& token) {
    const std::string data = domain::json::to_text(source);
    const std::string hash = *storage::db_sources::token_hash(token);
    auto body = [data, hash, id = source.id](storage::sqlite::Connection& c) {
      // A second call with the same id replaces the row, so a test can change a source's token or
      // disable the source. Only the hash of the token reaches the table.
      return c.execute("INSERT OR REPLACE INTO sources(id,token_hash,data) VALUES(?1,?2,?3)", id, hash, data);
    };
    // The closure owns copies of everything it binds, so it does not depend on this function's
    // arguments when the database runs it. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    auto added = on_db(std::move(body));
    ASSERT_TRUE(added) << added.error().message();
  }

  // Serves the real router of `state` on a fresh loopback port.
  void start_server(std::shared_ptr<ApiState> state = nullptr) {
    // A test that needs to reach into the state passes its own; otherwise each start gets a fresh
    // one over the same core.
    if (!state) state = std::make_shared<ApiState>(core_);
    state_ = state;
    auto bound = run(bind_boxed());
    auto& acceptor = *bound;
    ASSERT_TRUE(acceptor) << acceptor.error().message();
    // Bound to port 0, the acceptor now holds a port the system picked. It has to be read here,
    // because the acceptor is moved into the server below.
    port_ = acceptor->local_endpoint().port();
    stop_ = std::make_shared<runtime::Notify>();
    served_ =
        boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                              serve(std::move(*acceptor), local_api_router(state), stop_), boost::asio::use_future);
  }
  void stop_server() {
    // Does nothing when no server was started or it has already been stopped, so a test may stop
    // it early and TearDown can still call this.
    if (!stop_) return;
    stop_->notify_one();
    // The limit turns a server that does not finish into a test failure here.
    EXPECT_EQ(served_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stop_.reset();
  }

  Reply get(const std::string& target, const std::vector<Header>& headers = bearer()) {
    return http_request(port_, boost::beast::http::verb::get, target, headers);
  }
  Reply post(const std::string& target, const std::string& body, const std::vector<Header>& headers = json_request()) {
    return http_request(port_, boost::beast::http::verb::post, target, headers, body);
  }

  std::shared_ptr<TestCore> core_;
  std::shared_ptr<ApiState> state_;
  std::uint16_t port_ = 0;

 private:
  // Held in a box: the runtime's futures need a default-constructible value.
  static boost::asio::awaitable<std::unique_ptr<Result<boost::asio::ip::tcp::acceptor>>> bind_boxed() {
    co_return std::make_unique<Result<boost::asio::ip::tcp::acceptor>>(co_await bind_local_api("127.0.0.1", 0));
  }
  static boost::asio::awaitable<Result<void>> serve(boost::asio::ip::tcp::acceptor acceptor, ApiHandler router,
                                                    std::shared_ptr<runtime::Notify> stop) {
    co_return co_await serve_http(std::move(acceptor), std::move(router), wait(stop));
  }
  // Takes the pointer by value: the coroutine frame then owns a share of the Notify, which stays
  // alive after stop_server() resets stop_.
  static boost::asio::awaitable<void> wait(std::shared_ptr<runtime::Notify> stop) { co_await stop->wait(); }

  std::shared_ptr<runtime::Notify> stop_;
  std::future<Result<void>> served_;
};

}  // namespace vurn::integrations::api::testing
