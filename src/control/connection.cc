/*
 * Runs one control connection from its first frame to its cleanup. serve authenticates the first
 * request within a short window, then loops: read a frame, validate it, take one permit from the
 * connection and one from the service, and start run_request as a task of its own, so answers may
 * leave in another order than the requests came. The tasks share the writer, the alive flag and
 * the event subscription with the loop: a closed writer ends the loop, and a cleared flag keeps a
 * finished task from answering. PendingAnswers counts unfinished requests so that a caller can
 * wait for them.
 */
#include "control/connection.h"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "control/chunks.h"
#include "control/deadline.h"
#include "control/frame_format.h"
#include "control/framed_writer.h"
#include "platform/log/discarded_result.h"
#include "platform/log/internal_fault.h"
#include "platform/protection/random_uuid.h"
#include "platform/sockets/unix_socket.h"

namespace vurn::control {
namespace asio = boost::asio;

namespace {

constexpr auto kAuthenticationWindow = std::chrono::seconds(3);
// Restarts with each frame awaited and exceeds kRouterLimit, so a client that silently waits for
// one answer is not dropped before that request's own deadline: 950 s against 1800 s.
constexpr auto kIdleLimit = std::chrono::seconds(1800);
constexpr auto kRouterLimit = std::chrono::seconds(950);
// The answer to a request whose handler failed in a way it could not report.
constexpr std::string_view kInternalErrorCode = "internal_error";
constexpr std::string_view kInternalErrorMessage = "Internal service error; inspect operation state before retrying";

// Whether the first request proves the owner: "session.authenticate" with
// params {"token": the credential, "client": "gui" or "cli" (optional)}.
bool authenticates(const ControlRequest& request, std::string_view credential, bool& gui, std::string& label) {
  if (request.method != "session.authenticate" || !request.params.is_object()) return false;
  const json::Value* token = request.params.find("token");
  if (!token) return false;
  for (const auto& [key, value] : request.params.as_object()) {
    if (key != "token" && key != "client") return false;
  }
  const json::Value* client = request.params.find("client");
  if (client && !(client->is_string() && (client->as_string() == "gui" || client->as_string() == "cli"))) {
    return false;
  }
  if (!token->is_string() || !credential_matches(credential, token->as_string())) return false;
  // Written only after the token has matched, so a refused request leaves the caller's values as
  // they were.
  gui = client && client->as_string() == "gui";
  if (client) label = client->as_string();
  return true;
}

// The methods whose expected_revision is also copied into the RequestContext. For other methods
// the context's field stays empty, though the request itself still carries the value.
bool carries_expected_revision(std::string_view method) {
  return method == "update_settings" || method == "adopt_legacy_theme" ||
         method == "clear_environment_override";
}

// Takes one of three ways: a response that cannot be serialized is replaced by an error, one that
// fits a frame goes out as its text, and a larger one is sent piece by piece.
asio::awaitable<void> send_response(const json::Value& id, json::Value response, FramedWriter& writer,
                                    const RequestContext& context, RequestHandler& handler) {
  auto serialized = serialize_response(response);
  if (!serialized) {
    platform::discard_result(
        "send_response",
        co_await writer.send(error_response(id, "response_too_large", "Requested content exceeds the response limit")));
    co_return;
  }
  if (serialized->text.size() <= kMaxFramePayload) {
    platform::discard_result("send_response", co_await writer.send_text(serialized->text));
    co_return;
  }
  // The pieces are cut from the serialized text, so the value tree is dropped now instead of
  // staying in memory for the whole transfer.
  response = json::Value();
  ChunkedResponse chunked{std::move(*serialized)};
  while (auto piece = next_response_chunk(chunked)) {
    // Asked again before each piece, because the authorization can end during a long transfer.
    // Pieces already sent stay sent; the error takes the place of the rest.
    if (!co_await handler.history_unlocked(context)) {
      platform::discard_result(
          "send_response",
          co_await writer.send(error_response(id, "history_locked", "Authorization changed during content transfer")));
      co_return;
    }
    if (!co_await writer.send(*piece)) co_return;
    // Goes back through the executor's queue between pieces, so other requests and connections get
    // a turn during a large response.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

// The handler's answer, or none when it threw: a fault of the handler,
// logged by where it was caught. A cancellation (the deadline, an abort of
// the request tasks) passes through.
asio::awaitable<std::optional<RouterAnswer>> answer_or_fault(RequestHandler& handler, const ControlRequest& request,
                                                             const RequestContext& context) {
  // Fetched before the try because co_await is not allowed in a catch block, where the state is
  // needed to tell a cancellation from a fault.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  try {
    co_return co_await handler.handle_request(request, context);
  } catch (...) {
    if (cancellation.cancelled() != asio::cancellation_type::none) throw;
  }
  platform::log_internal_fault(__FILE__, __LINE__);
  co_return std::nullopt;
}

// The permits are held until the task ends, whatever the outcome.
asio::awaitable<void> run_request(ControlRequest request, [[maybe_unused]] runtime::LockGuard connection_permit,
                                  [[maybe_unused]] runtime::LockGuard service_permit,
                                  [[maybe_unused]] std::optional<PendingAnswers::Hold> pending,
                                  std::shared_ptr<FramedWriter> writer,
                                  RequestContext context, std::shared_ptr<ControlServerState> state) {
  // The connection can end between the spawn and the task's first step; the handler is then not
  // called at all.
  if (!context.connection_alive()) co_return;
  std::optional<std::optional<RouterAnswer>> outcome;
  try {
    // The outcome has three layers: the outer optional is empty when the deadline passed, the
    // inner one when the handler threw, and the RouterAnswer inside holds either a result or the
    // handler's own error.
    outcome = co_await within(*state->clock, kRouterLimit, answer_or_fault(*state->handler, request, context));
  } catch (const std::exception&) {
    // An abort of the request tasks ends this one.
    co_return;
  }
  // Only a stop that the handler accepted stops the service.
  const bool stop_accepted = request.method == "service.stop" && outcome && *outcome && **outcome;
  json::Value response;
  if (!outcome) {
    response = error_response(request.id, "outcome_unknown",
                              "Request exceeded its deadline; inspect operation state before retrying");
  } else if (!*outcome) {
    response = error_response(request.id, kInternalErrorCode, kInternalErrorMessage);
  } else if (**outcome) {
    response = result_response(request.id, std::move(***outcome));
  } else {
    response = error_response(request.id, (**outcome).error().code, (**outcome).error().message);
  }
  if (!context.connection_alive()) {
    // serve may have released this connection while the handler was still running, so it is
    // released again in case the request left something under the same id since then.
    co_await state->handler->release_connection(context.connection_id);
    co_return;
  }
  co_await send_response(request.id, std::move(response), *writer, context, *state->handler);
  // Raised only after the send has finished, so the client's answer is not overtaken by the
  // shutdown it asked for.
  if (stop_accepted && state->raise_stop) state->raise_stop();
}

}  // namespace

PendingAnswers::Hold::Hold(std::shared_ptr<PendingAnswers> owner) : owner_(std::move(owner)) {
  owner_->count_.fetch_add(1);
}

PendingAnswers::Hold::~Hold() {
  // A moved-from hold has no owner and must not count down: a request counts once, however often
  // its hold is moved on the way into run_request.
  if (!owner_) return;
  // The count drops before the wake-up, so a waiter that wakes reads the new value.
  owner_->count_.fetch_sub(1);
  // One stored wake-up for a waiter that has not begun to wait yet.
  owner_->released_.notify_one();
}

// Each release wakes the waiter, not just the last one, so the count is read again every time:
// with two holds, the first wake-up finds 1 and waits on. The final read after a timeout still
// reports success if the last hold went just then.
asio::awaitable<bool> PendingAnswers::settled(std::chrono::steady_clock::time_point deadline) {
  while (count_.load() != 0) {
    // A named local: g++ 12 may destroy a temporary of a co_await expression twice.
    auto woken = released_.wait_until(deadline);
    const bool in_time = co_await std::move(woken);
    if (!in_time) break;
  }
  co_return count_.load() == 0;
}

runtime::Semaphore& RequestPermits::of(RequestClass request_class) {
  switch (request_class) {
    case RequestClass::priority: return priority;
    case RequestClass::preview_frame: return preview_frame;
    default: return general;
  }
}

bool credential_matches(std::string_view stored, std::string_view presented) {
  // Walks the whole stored credential whatever the presented token is.
  std::size_t difference = stored.size() ^ presented.size();
  // Differing lengths already left a nonzero difference: "ab" against "abc" starts at 2 ^ 3 = 1
  // and fails although both compared bytes match. A shorter token is padded with zeros instead of
  // being read past its end.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const unsigned char other = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= static_cast<unsigned char>(stored[i]) ^ other;
  }
  return difference == 0;
}

asio::awaitable<void> Connection::serve(ControlSocket socket, runtime::LockGuard slot,
                                        std::shared_ptr<ControlServerState> state) {
  // Shared because the writer held by request tasks can outlive this coroutine's loop.
  auto stream = std::make_shared<ControlSocket>(std::move(socket));
  auto id = platform::random_uuid_v4();
  if (!id) co_return;
  auto alive = std::make_shared<std::atomic<bool>>(true);

  bool authenticated = false;
  bool gui = false;
  std::string client;
  // The time limit, the read and the frame itself are checked in turn; if one of them fails, the
  // connection goes to the cleanup below without an answer.
  if (auto first = co_await within(*state->clock, kAuthenticationWindow, read_frame(*stream)); first && *first && **first) {
    auto request = decode_request(***first);
    if (request && validate_request(*request)) {
      if (authenticates(*request, state->owner_credential, gui, client)) {
        json::Object result{{"authenticated", true}, {"protocol", 1}};
        // Authentication counts only once its answer has been written; a failed write skips the
        // request loop.
        authenticated = static_cast<bool>(
            co_await write_frame(*stream, result_response(request->id, std::move(result))));
      } else {
        platform::discard_result(
            "write_frame", co_await write_frame(
                               *stream, error_response(request->id, "unauthenticated", "Local credentials required")));
      }
    }
  }

  if (authenticated) {
    auto writer = std::make_shared<FramedWriter>(stream, state->clock);
    const auto peer = platform::socket_peer_credentials(stream->native_handle());
    // 0 stands for a peer whose credentials could not be read.
    const int peer_pid = peer ? peer->pid : 0;
    auto subscription = std::make_shared<EventSubscription>();
    RequestPermits own(8, 2, 1);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      using namespace asio::experimental::awaitable_operators;
      if (writer->closed()) break;
      // Waited for together with the next frame, so a writer closed from a request task ends the
      // loop at once, even when the client sends nothing more.
      auto closed = writer->wait_closed();
      auto next = within(*state->clock, kIdleLimit, read_frame(*stream));
      auto outcome = co_await (std::move(closed) || std::move(next));
      if (outcome.index() == 0 || writer->closed()) break;
      auto& frame = std::get<1>(outcome);
      if (!frame || !*frame || !**frame) break;
      auto request = decode_request(***frame);
      if (!request || !validate_request(*request)) {
        // The id is null because the request may not have been decoded far enough to have one.
        // Unlike a capacity refusal, this ends the connection.
        platform::discard_result("send_response", co_await writer->send(error_response(json::Value(), "invalid_request",
                                                                                       "Invalid control request")));
        break;
      }
      const RequestClass request_class_of = request_class(request->method);
      // Neither acquire waits, so a full class is answered at once and the loop keeps reading
      // requests of the other classes.
      auto connection_permit = own.of(request_class_of).try_acquire();
      auto service_permit = state->permits.of(request_class_of).try_acquire();
      if (!connection_permit || !service_permit) {
        // Whichever permit was obtained goes back before the send, so a slow client does not hold
        // capacity while it is being refused.
        connection_permit.reset();
        service_permit.reset();
        auto sent = co_await writer->send(
            error_response(request->id, "too_many_requests", "Control request capacity reached"));
        if (!sent) break;
        continue;
      }
      RequestContext context{*id, alive, gui, client, peer_pid, std::nullopt, subscription};
      if (carries_expected_revision(request->method)) context.expected_revision = request->expected_revision;
      // A long poll changes nothing; the stop does not wait for it.
      std::optional<PendingAnswers::Hold> pending;
      if (request->method != "events.next") {
        // The pointer aims at the counter but shares ownership of the whole state, which therefore
        // lives at least as long as the hold.
        pending.emplace(std::shared_ptr<PendingAnswers>(state, &state->pending_answers));
      }
      // Moves the request away, so its class, revision and method are read above. The coroutine
      // does not start until it is spawned below.
      auto task = run_request(std::move(*request), std::move(*connection_permit), std::move(*service_permit),
                              std::move(pending), writer, std::move(context), state);
      if (state->request_tasks) {
        state->request_tasks->spawn_on(executor, std::move(task));
      } else {
        asio::co_spawn(executor, std::move(task), asio::detached);
      }
    }
    // Tasks still running share this writer, so it is marked closed whatever ended the loop, the
    // idle limit included.
    writer->mark_closed();
    // The receiver goes with the connection (a running "events.next" still
    // holds the slot; it lets go within its 1 s wait).
    if (auto held = subscription->lock.try_lock(); held && *held) subscription->receiver.reset();
  }

  boost::system::error_code ignored;
  stream->close(ignored);
  // Cleared before the release: a request that finishes later sees the flag and does its own
  // release. The slot is given up last, once the handler has let go of this connection.
  alive->store(false);
  co_await state->handler->release_connection(*id);
  slot.unlock();
}

}  // namespace vurn::control
