/*
 * Carries many concurrent calls over one control socket and matches each response to its caller by
 * request id. A call registers a oneshot sender in the pending table, has its frame written on the
 * strand, then waits for the reader task to deliver the answer. The client, the reader and each
 * running call share ownership of State, so it outlives whichever ends first. The pending table
 * has its own mutex because calls touch it from outside the strand.
 */
#include "desktop/shared_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <variant>

#include "control/chunks.h"
#include "control/deadline.h"
#include "control/framed_writer.h"
#include "domain/json/record.h"
#include "runtime/oneshot.h"
#include "runtime/semaphore.h"

namespace vurn::desktop {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kOrdinaryPermits = 6;
constexpr std::size_t kPriorityPermits = 2;
constexpr std::uint64_t kFirstRequestId = 2;
}  // namespace

bool is_priority_method(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kPriority{
      "set_muted", "lock_history", "service.stop", "player_action", "gui.heartbeat", "operations.cancel",
      "stop_camera_preview"};
  for (std::string_view name : kPriority) {
    if (name == method) return true;
  }
  return false;
}

// Shared by the users and the reader task; every socket operation runs on
// `strand`.
struct SharedClient::State {
  // Members are initialised in declaration order: strand and socket read stream before writer
  // moves it away, so writer must stay declared after them.
  State(std::shared_ptr<control::ControlSocket> stream, Limits call_limits)
      : strand(asio::make_strand(stream->get_executor())),
        socket(stream),
        writer(std::move(stream)),
        limits(call_limits) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<control::ControlSocket> socket;
  control::FramedWriter writer;
  const Limits limits;
  std::mutex pending_mutex;
  std::map<std::uint64_t, runtime::OneshotSender<Result<json::Value>>> pending;
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> next_id{kFirstRequestId};
  runtime::Semaphore ordinary{kOrdinaryPermits};
  runtime::Semaphore priority{kPriorityPermits};

  bool is_pending(std::uint64_t id) {
    std::lock_guard lock(pending_mutex);
    return pending.count(id) != 0;
  }
  void forget(std::uint64_t id) {
    std::lock_guard lock(pending_mutex);
    pending.erase(id);
  }
  // Messages that are not version 2.0 or lack an unsigned id are dropped without ending the
  // connection. So is a late reply: once call 7 has timed out, an answer to 7 finds no entry.
  void deliver(const json::Value& message) {
    const json::Value* version = message.find("jsonrpc");
    const json::Value* id = message.find("id");
    if (!version || !version->is_string() || version->as_string() != "2.0" || !id ||
        id->kind() != json::Value::Kind::kUnsigned) {
      return;
    }
    // The sender leaves the table under the lock but fires after it, so a resumed call can take
    // the mutex in forget.
    runtime::OneshotSender<Result<json::Value>> sender;
    {
      std::lock_guard lock(pending_mutex);
      auto found = pending.find(id->as_unsigned());
      if (found == pending.end()) return;
      sender = std::move(found->second);
      pending.erase(found);
    }
    sender.send(message);
  }
  // The writer is closed before the table is emptied. A call that passed the alive check but
  // registers after the swap gets no answer here; it relies on its write failing on the closed
  // writer.
  void stop() {
    alive.store(false);
    writer.mark_closed();
    boost::system::error_code ignored;
    socket->close(ignored);
    std::map<std::uint64_t, runtime::OneshotSender<Result<json::Value>>> waiting;
    {
      std::lock_guard lock(pending_mutex);
      waiting.swap(pending);
    }
    for (auto& [id, sender] : waiting) sender.send(fail(Error::stopped(std::string(kConnectionClosedText))));
  }
};

namespace {

using State = SharedClient::State;

// Reads every frame until the writer failed or the connection ended.
asio::awaitable<void> route_responses(std::shared_ptr<State> state) {
  using namespace asio::experimental::awaitable_operators;
  control::ChunkAssembler assembler;
  for (;;) {
    auto read = control::read_frame(*state->socket);
    auto closed = state->writer.wait_closed();
    // Waiting for the closed signal beside the read lets close() or a failed write end an idle
    // connection, where read_frame alone could wait indefinitely.
    auto outcome = co_await (std::move(read) || std::move(closed));
    if (outcome.index() == 1) break;
    auto& frame = std::get<0>(outcome);
    // A failed read, bad JSON or a rejected chunk ends the connection for every call, not just
    // one.
    if (!frame || !*frame) break;
    auto message = json::parse(**frame);
    if (!message) break;
    auto assembled = assembler.accept(std::move(*message));
    if (!assembled) break;
    if (std::holds_alternative<control::ChunkAssembler::MorePieces>(*assembled)) continue;
    state->deliver(std::get<json::Value>(*assembled));
  }
  state->stop();
}

// The message is taken by value so that it lives in this coroutine's frame until the write ends,
// even when its call is gone.
asio::awaitable<void> write_frame(std::shared_ptr<State> state, json::Value message,
                                  runtime::OneshotSender<Result<void>> done) {
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  auto write = state->writer.send(message);
  done.send(co_await std::move(write));
}

// Removes the call's entry from the pending table however the call ends.
struct PendingEntry {
  std::shared_ptr<State> state;
  std::uint64_t id;
  ~PendingEntry() { state->forget(id); }
};

std::string text_or(const json::Value* value, const char* otherwise) {
  return value && value->is_string() ? value->as_string() : std::string(otherwise);
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<SharedClient>>> SharedClient::connect(std::string connection_path,
                                                                             std::optional<std::string> client_name,
                                                                             control::ControlPlatform platform,
                                                                             Limits limits) {
  auto connected_task = control::ControlClient::connect(std::move(connection_path), std::move(client_name),
                                                            std::move(platform));
  auto connected = co_await std::move(connected_task);
  if (!connected) co_return std::unexpected(connected.error());
  co_return start(std::move(*connected).release_socket(), limits);
}

std::shared_ptr<SharedClient> SharedClient::start(std::unique_ptr<control::ControlSocket> socket, Limits limits) {
  auto state = std::make_shared<State>(std::shared_ptr<control::ControlSocket>(std::move(socket)), limits);
  // The reader holds State, not the SharedClient, so dropping the last client still runs the
  // destructor, whose close() ends the reader.
  asio::co_spawn(state->strand, route_responses(state), asio::detached);
  return std::shared_ptr<SharedClient>(new SharedClient(std::move(state)));
}

SharedClient::~SharedClient() { close(); }

bool SharedClient::alive() const { return state_->alive.load(); }

// Only raises the closed signal. The reader wakes on the strand and runs stop, so alive() may
// still be true just after this returns.
void SharedClient::close() { state_->writer.mark_closed(); }

asio::awaitable<Result<json::Value>> SharedClient::call(std::string method, json::Value params,
                                                        std::optional<std::string> request_key,
                                                        std::optional<std::uint64_t> expected_revision) {
  std::shared_ptr<State> state = state_;
  // Separate pools keep six slow ordinary calls from holding back service.stop. The permit is held
  // until the call returns, and the wait for it is not counted in limits.reply.
  runtime::Semaphore& pool = is_priority_method(method) ? state->priority : state->ordinary;
  [[maybe_unused]] auto permit = co_await pool.acquire();
  // Checked after the wait for a permit, since the connection may have died meanwhile.
  if (!state->alive.load()) co_return fail(Error::stopped(std::string(kConnectionUnavailableText)));

  const std::uint64_t id = state->next_id.fetch_add(1);
  auto [sender, receiver] = runtime::oneshot<Result<json::Value>>();
  {
    // Registered before the frame goes out: a quick response could otherwise reach deliver with no
    // entry and be lost.
    std::lock_guard lock(state->pending_mutex);
    state->pending.emplace(id, std::move(sender));
  }
  PendingEntry entry{state, id};

  json::Value message =
      control::request_message(id, std::move(method), std::move(params), std::move(request_key), expected_revision);
  // The frame goes out on the socket's strand and to its end, whatever becomes
  // of this call (a frame cut short would break the stream for every call);
  // only the answer crosses back, so this call's cancellation never reaches
  // into the strand.
  auto [written_sender, written_receiver] = runtime::oneshot<Result<void>>();
  asio::co_spawn(state->strand, write_frame(state, std::move(message), std::move(written_sender)), asio::detached);
  auto sent = co_await written_receiver.recv();
  Result<void> written =
      sent ? std::move(*sent) : Result<void>(fail(Error::stopped(std::string(kConnectionFailedText))));
  if (!written) {
    // Wakes the reader, whose stop then fails the other calls on this stream.
    state->writer.mark_closed();
    // The writer also fails a frame that went out whole when the reader
    // ended the connection meanwhile; that end took the call and answers
    // it as closed, as it answers every call in flight.
    if (state->is_pending(id)) co_return fail(Error::stopped(std::string(kConnectionFailedText)));
  }

  auto wait = receiver.recv();
  auto reply_task = control::within(state->limits.reply, std::move(wait));
  auto reply = co_await std::move(reply_task);
  // Three layers: the deadline, the oneshot and the Result sent through it. An empty one of the
  // first two reads as a timeout; an error in the third comes from stop.
  if (!reply || !*reply) co_return fail(Error::timeout(std::string(kResponseTimedOutText)));
  if (!**reply) co_return std::unexpected((**reply).error());
  const json::Value& response = ***reply;
  if (const json::Value* error = response.find("error")) {
    // The error keeps the service's code, when it gave one, beside the text.
    const json::Value* code = error->find("code");
    // An error with code "busy" and no message gives "busy: Request failed" and keeps the code; a
    // numeric code gives "unknown: ..." and an empty code.
    std::string text = text_or(code, "unknown") + ": " + text_or(error->find("message"), "Request failed");
    co_return fail(Error(std::move(text), code && code->is_string() ? code->as_string() : std::string()));
  }
  const json::Value* result = response.find("result");
  co_return result ? *result : json::Value();
}

}  // namespace vurn::desktop
