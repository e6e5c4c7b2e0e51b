#include "integrations/api/http_server.h"

#include "integrations/api/json_body.h"
#include "platform/sockets/accept_failure.h"
#include "runtime/notify.h"
#include "runtime/oneshot.h"
#include "runtime/timer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/empty_body.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vurn::integrations::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a request's head may take to arrive, counted from the start of
// the wait for it (the first request's and each next one's alike), so that
// silent or dribbling peers give their places back soon.
constexpr std::chrono::seconds kHeadLimit{5};
// The bound of one body read (the request's own time-out ends it sooner).
constexpr std::chrono::seconds kReadLimit{30};
constexpr std::chrono::seconds kWriteLimit{30};
// After a reply whose request was left unread, the rest is read and dropped
// for at most this long so that the client sees the reply.
constexpr std::chrono::seconds kLingerLimit{1};
constexpr std::size_t kLingerBytes = 1 << 20;
// The size of the read that waits for a request's first bytes.
constexpr std::size_t kFirstReadBytes = 4096;
// The pause after an accept that failed for lack of descriptors or memory.
constexpr std::chrono::milliseconds kShortOfResourcesPause{100};

using Parser = http::request_parser<http::string_body>;
using BodyOutcome = std::expected<std::string, std::string>;

// Where a connection stands. The connection moves itself from silent to
// heading to busy and back to silent between requests, and from busy to
// lingering once it is answered and ends; the accept loop may move a
// lingering, silent or heading one to closing when it needs the place.
enum class Phase : int {
  silent,     // waiting for the first byte of a request
  heading,    // some of the head is in
  busy,       // the head is in: routing, reading the body or replying
  lingering,  // answered and ending: dropping the rest of its input
  closing,    // chosen to give its place to a newer connection
};

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::atomic<Phase> phase{Phase::silent};
  // When the current wait for a head began, in the set's ticket order.
  std::atomic<std::uint64_t> waiting_since{0};

  // The connection's own step; false once it was chosen to close.
  bool advance(Phase from, Phase to) { return phase.compare_exchange_strong(from, to); }
  bool waiting() const {
    const Phase now = phase.load();
    return now == Phase::silent || now == Phase::heading;
  }
};

// The connections of one server run: the bound on how many are open, and
// the drain at the run's end.
class ConnectionSet {
 public:
  std::uint64_t add(std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    connection->waiting_since = next_ticket_++;
    live_.emplace(next_, std::move(connection));
    return next_++;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    if (found == live_.end()) return;
    if (found->second->phase.load() == Phase::closing) --closing_;
    live_.erase(found);
    if (live_.empty()) all_gone_.notify_one();
  }
  // A connection that waits for its next head again.
  void wait_again(Connection& connection) {
    {
      std::lock_guard lock(mutex_);
      connection.waiting_since = next_ticket_++;
    }
    connection.phase.store(Phase::silent);
  }
  // A busy connection, answered, that drops the rest of its input; false
  // when it was chosen to close meanwhile.
  bool linger(Connection& connection) {
    std::lock_guard lock(mutex_);
    connection.waiting_since = next_ticket_++;
    return connection.advance(Phase::busy, Phase::lingering);
  }
  // Whether one more connection may be kept. At the bound, the connection
  // that has lingered longest after its answer is closed to make room, else
  // the one that has waited longest without sending anything, else the one
  // that has waited longest for the rest of its head; a peer that holds
  // connections without a complete request, or keeps answered ones open with
  // a body it never finishes, cannot lock out the others. False when every
  // connection is in a request.
  bool make_room() {
    std::shared_ptr<Connection> victim;
    {
      std::lock_guard lock(mutex_);
      if (live_.size() - closing_ < kOpenConnectionLimit) return true;
      for (const Phase phase : {Phase::lingering, Phase::silent, Phase::heading}) {
        while (!victim) {
          std::shared_ptr<Connection> oldest;
          for (const auto& [id, connection] : live_) {
            if (connection->phase.load() != phase) continue;
            if (!oldest || connection->waiting_since.load() < oldest->waiting_since.load()) oldest = connection;
          }
          if (!oldest) break;
          // It may have moved on meanwhile; then look again.
          Phase expected = phase;
          if (oldest->phase.compare_exchange_strong(expected, Phase::closing)) victim = std::move(oldest);
        }
        if (victim) break;
      }
      if (!victim) return false;
      ++closing_;
    }
    // On its strand: a wait under way ends; one not begun yet sees the phase.
    asio::post(victim->stream.get_executor(), [victim] { victim->stream.cancel(); });
    return true;
  }
  bool draining() const {
    std::lock_guard lock(mutex_);
    return draining_;
  }
  // Connections waiting for a head are cancelled on their own strand; busy
  // ones end after their reply.
  void begin_drain() {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (auto& [id, connection] : live_) {
      asio::post(connection->stream.get_executor(), [connection] {
        if (connection->waiting()) connection->stream.cancel();
      });
    }
  }
  asio::awaitable<void> wait_empty() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (live_.empty()) co_return;
      }
      co_await all_gone_.wait();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> live_;
  std::uint64_t next_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::size_t closing_ = 0;  // of live_, those chosen to close and not yet gone
  bool draining_ = false;
  runtime::Notify all_gone_;
};

bool expects_continue(const http::request<http::string_body>& message) {
  auto expect = message.find(http::field::expect);
  return expect != message.end() && beast::iequals(expect->value(), "100-continue");
}

// The body of one request, read on its connection's strand when the body
// limit stage asks for it. The connection settles it before it writes the
// reply, so that the stream has one reader at a time.
class ConnectionBody final : public PendingBody, public std::enable_shared_from_this<ConnectionBody> {
 public:
  ConnectionBody(std::shared_ptr<Connection> connection, std::shared_ptr<Parser> parser)
      : connection_(std::move(connection)), parser_(std::move(parser)) {}

  asio::awaitable<BodyOutcome> read() override {
    auto [sender, receiver] = runtime::oneshot<BodyOutcome>();
    asio::co_spawn(connection_->stream.get_executor(), read_on_strand(shared_from_this(), std::move(sender)),
                   asio::detached);
    auto body = co_await receiver.recv();
    if (!body) co_return std::unexpected(body.error().message());
    co_return std::move(*body);
  }

  // On the strand, once the reply is there: a read not yet begun never
  // begins, one under way is cancelled and waited for.
  asio::awaitable<void> settle() {
    abandoned_ = true;
    if (!reading_) co_return;
    connection_->stream.cancel();
    co_await finished_.wait();
  }

 private:
  static asio::awaitable<void> read_on_strand(std::shared_ptr<ConnectionBody> self,
                                              runtime::OneshotSender<BodyOutcome> reply) {
    if (self->abandoned_) co_return;
    self->reading_ = true;
    reply.send(co_await self->read_rest());
    self->reading_ = false;
    self->finished_.notify_one();
  }

  asio::awaitable<BodyOutcome> read_rest() {
    Connection& connection = *connection_;
    parser_->body_limit(kBodyLimit);
    if (expects_continue(parser_->get())) {
      http::response<http::empty_body> proceed(http::status::continue_, 11);
      connection.stream.expires_after(kWriteLimit);
      co_await http::async_write(connection.stream, proceed, kTuple);
    }
    if (abandoned_) co_return std::unexpected(std::string("request abandoned"));
    connection.stream.expires_after(kReadLimit);
    auto [error, bytes] = co_await http::async_read(connection.stream, connection.buffer, *parser_, kTuple);
    connection.stream.expires_never();
    if (error == http::error::body_limit) co_return std::unexpected(std::string(kLengthLimitText));
    if (error) co_return std::unexpected(error.message());
    co_return std::move(parser_->get().body());
  }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Parser> parser_;
  // Touched only on the connection's strand.
  bool abandoned_ = false;
  bool reading_ = false;
  runtime::Notify finished_;
};

// The head of a request; its body follows through the body limit stage.
ApiRequest to_api_request(const http::request<http::string_body>& message, std::optional<std::string> peer) {
  ApiRequest request;
  request.method = message.method();
  const std::string_view target(message.target().data(), message.target().size());
  request.path = std::string(target.substr(0, target.find('?')));
  for (const auto& field : message) request.headers.insert(field.name_string(), field.value());
  request.peer_ip = std::move(peer);
  return request;
}

// A head the parser refused (not one that merely ended early).
bool refused_by_parser(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

// Ends early when the set chooses the connection to make room.
asio::awaitable<void> linger(Connection& connection) {
  std::array<char, 16384> scratch;
  std::size_t dropped = 0;
  connection.stream.expires_after(kLingerLimit);
  while (dropped < kLingerBytes && connection.phase.load() == Phase::lingering) {
    auto [ec, n] = co_await connection.stream.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
    dropped += n;
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<ConnectionSet> set, std::uint64_t id,
                                       std::shared_ptr<Connection> connection, ApiHandler router,
                                       std::optional<std::string> peer) {
  bool input_left = false;
  bool first = true;
  while (!set->draining()) {
    if (!first) set->wait_again(*connection);
    first = false;
    auto parser = std::make_shared<Parser>();
    // The limit is applied once the head is in, so that a declared length
    // above it still leaves the request readable for the stages.
    parser->body_limit(boost::none);
    if (connection->phase.load() == Phase::closing) break;
    connection->stream.expires_after(kHeadLimit);
    if (connection->buffer.size() == 0) {
      // The first bytes on their own, so that the set knows this connection
      // is no longer silent.
      auto [first_error, first_bytes] =
          co_await connection->stream.async_read_some(connection->buffer.prepare(kFirstReadBytes), kTuple);
      connection->buffer.commit(first_bytes);
      if (first_error) break;
    }
    if (!connection->advance(Phase::silent, Phase::heading)) break;
    auto [read_error, header_bytes] =
        co_await http::async_read_header(connection->stream, connection->buffer, *parser, kTuple);
    connection->stream.expires_never();
    if (read_error) {
      if (refused_by_parser(read_error) && connection->advance(Phase::heading, Phase::busy)) {
        // A request the parser cannot read: the library's own reply.
        Response refused = empty_reply(Status::bad_request);
        refused.keep_alive(false);
        connection->stream.expires_after(kWriteLimit);
        co_await http::async_write(connection->stream, refused, kTuple);
        input_left = true;
      }
      break;
    }
    if (!connection->advance(Phase::heading, Phase::busy)) break;
    ApiRequest request = to_api_request(parser->get(), peer);
    std::shared_ptr<ConnectionBody> body;
    const auto declared = parser->content_length();
    if (declared && *declared > kBodyLimit) {
      request.body_failure = kLengthLimitText;
    } else if (!parser->is_done()) {
      body = std::make_shared<ConnectionBody>(connection, parser);
      request.pending_body = body;
    }
    const bool head = parser->get().method() == http::verb::head;

    Response response = co_await router(std::move(request));
    if (body) co_await body->settle();
    input_left = !parser->is_done();
    response.keep_alive(parser->get().keep_alive() && !input_left && !set->draining());
    if (head) {
      const auto length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    connection->stream.expires_after(kWriteLimit);
    auto [write_error, written] = co_await http::async_write(connection->stream, response, kTuple);
    if (write_error || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (input_left && set->linger(*connection)) co_await linger(*connection);
  connection->stream.socket().close(ignored);
  set->remove(id);
}

std::optional<std::string> peer_address(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return endpoint.address().to_string();
}

platform::AcceptFailure classify(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return platform::AcceptFailure::listener_failed;
  return platform::classify_accept_failure(ec.value());
}

asio::awaitable<Result<void>> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ConnectionSet> set,
                                          ApiHandler router) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    asio::any_io_executor strand = asio::make_strand(executor);
    auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
    if (ec == asio::error::operation_aborted) co_return Result<void>();
    if (ec) {
      const platform::AcceptFailure failure = classify(ec);
      if (failure == platform::AcceptFailure::listener_failed) co_return fail(ec.message());
      if (failure == platform::AcceptFailure::resources_short) co_await runtime::sleep_for(kShortOfResourcesPause);
      continue;
    }
    if (!set->make_room()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto peer = peer_address(socket);
    auto connection = std::make_shared<Connection>(std::move(socket));
    const std::uint64_t id = set->add(connection);
    asio::co_spawn(strand, serve_connection(set, id, connection, router, std::move(peer)), asio::detached);
  }
}

}  // namespace

asio::awaitable<Result<void>> serve_http(tcp::acceptor acceptor, ApiHandler router, asio::awaitable<void> stop) {
  using namespace asio::experimental::awaitable_operators;
  auto set = std::make_shared<ConnectionSet>();
  auto accepting = accept_loop(acceptor, set, std::move(router));
  auto outcome = co_await (std::move(accepting) || std::move(stop));
  beast::error_code ignored;
  acceptor.close(ignored);
  set->begin_drain();
  co_await set->wait_empty();
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return Result<void>();
}

}  // namespace vurn::integrations::api
