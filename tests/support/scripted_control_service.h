#pragma once
// ScriptedControlService: a control service whose answers the test writes.
// It binds the real control socket of a data directory (the credential file
// there, a private runtime directory set by the caller), accepts clients of
// this identity, answers "session.authenticate" for the right token and
// hands every other request to the script, which answers at once, later
// (keeping the call), with a raw frame, or never. Each request is recorded,
// after its script ran, with its connection and the connection's client
// name.
//
//   ScriptedControlService service(data_dir, reader);
//   service.set_script([](ScriptedCall& call) {
//     if (call.method() == "settings.get") call.reply(json::Object{});
//   });
//   auto seen = service.wait_for("gui.heartbeat", 1);
//
// Thread-safe: the service runs on a runtime of its own.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "control/endpoint.h"
#include "control/frame.h"
#include "control/owner_credential.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"

namespace vurn::testing {

namespace json = domain::json;

class ScriptedControlService;

// One connection of a client; outlives the service's reader while a call
// holds it.
struct ScriptedConnection {
  explicit ScriptedConnection(control::ControlSocket s)
      : strand(boost::asio::make_strand(s.get_executor())), socket(std::move(s)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  control::ControlSocket socket;
  std::size_t index = 0;
  std::string client;  // "gui", "cli" or "" (no client name)

  // Writes one frame of these bytes, in order with the other writes.
  void write_payload(std::string payload) {
    auto self = keep.lock();
    if (!self) return;
    boost::asio::co_spawn(
        strand,
        [self, payload = std::move(payload)]() -> boost::asio::awaitable<void> {
          const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
          std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
          frame += payload;
          boost::system::error_code ignored;
          co_await boost::asio::async_write(self->socket, boost::asio::buffer(frame),
                                            boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        },
        boost::asio::detached);
  }
  void close() {
    auto self = keep.lock();
    if (!self) return;
    boost::asio::post(strand, [self] {
      boost::system::error_code ignored;
      self->socket.shutdown(control::ControlSocket::shutdown_both, ignored);
      self->socket.close(ignored);
    });
  }
  std::weak_ptr<ScriptedConnection> keep;
};

// One request the script may answer now or later, from any thread.
class ScriptedCall {
 public:
  ScriptedCall(std::shared_ptr<ScriptedConnection> connection, json::Value request,
               std::function<void()> record = {})
      : connection_(std::move(connection)), request_(std::move(request)) {
    if (record) record_ = std::make_shared<Record>(std::move(record));
  }

  const json::Value& request() const { return request_; }
  std::string method() const { return text("method"); }
  const json::Value& params() const {
    static const json::Value none;
    const json::Value* found = request_.find("params");
    return found ? *found : none;
  }
  json::Value id() const {
    const json::Value* found = request_.find("id");
    return found ? *found : json::Value();
  }
  std::size_t connection() const { return connection_->index; }
  const std::string& client() const { return connection_->client; }

  void reply(json::Value result) const {
    raw(json::Value(json::Object{{"id", id()}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}));
  }
  void fail(json::Value error) const {
    raw(json::Value(json::Object{{"error", std::move(error)}, {"id", id()}, {"jsonrpc", "2.0"}}));
  }
  void raw(const json::Value& message) const {
    record();
    connection_->write_payload(json::to_text(message));
  }
  void raw_bytes(std::string payload) const {
    record();
    connection_->write_payload(std::move(payload));
  }
  // Records the request once: before its first answer leaves, or when the
  // script has run, whichever comes first.
  void record() const {
    if (record_) std::call_once(record_->once, record_->write);
  }
  void close_connection() const { connection_->close(); }

 private:
  std::string text(std::string_view key) const {
    const json::Value* found = request_.find(key);
    return found && found->is_string() ? found->as_string() : std::string();
  }
  struct Record {
    explicit Record(std::function<void()> w) : write(std::move(w)) {}
    std::once_flag once;
    std::function<void()> write;
  };
  std::shared_ptr<ScriptedConnection> connection_;
  json::Value request_;
  std::shared_ptr<Record> record_;
};

class ScriptedControlService {
 public:
  using Script = std::function<void(ScriptedCall&)>;

  // The data directory is made private and given an owner credential
  // protected with `protection`.
  ScriptedControlService(std::string data_dir, std::shared_ptr<const platform::IdentityReader> reader,
                         const platform::DataProtection& protection)
      : data_dir_(std::move(data_dir)), reader_(std::move(reader)) {
    if (!platform::create_private_directory(data_dir_)) throw std::runtime_error("data directory");
    auto credential = control::load_or_create_owner_credential(data_dir_, protection);
    if (!credential) throw std::runtime_error(credential.error().message());
    credential_ = *credential;
    auto runtime = runtime::Runtime::start(2);
    if (!runtime) throw std::runtime_error("runtime");
    runtime_ = std::move(*runtime);
    start();
  }
  ~ScriptedControlService() {
    stop();
    runtime_->shutdown(std::chrono::seconds(5));
  }

  // Answers every request with {} when unset. Returns once no call of the
  // previous script runs any more.
  void set_script(Script script) {
    std::unique_lock running(script_mutex_);
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  // Stops accepting and closes every connection; start() binds again.
  void stop() {
    std::vector<std::shared_ptr<ScriptedConnection>> open;
    {
      std::lock_guard lock(mutex_);
      if (!endpoint_) return;
      open.swap(open_);
    }
    auto endpoint = endpoint_;
    boost::asio::post(endpoint_strand(), [endpoint] {
      boost::system::error_code ignored;
      endpoint->acceptor.close(ignored);
    });
    accepting_.wait();
    for (auto& connection : open) connection->close();
    std::lock_guard lock(mutex_);
    endpoint_.reset();
  }
  void start() {
    auto endpoint = control::bind_control_endpoint(runtime_->executor(), data_dir_, reader_);
    if (!endpoint) throw std::runtime_error(endpoint.error().message());
    endpoint_ = std::make_shared<control::ControlEndpoint>(std::move(*endpoint));
    strand_.emplace(boost::asio::make_strand(runtime_->executor()));
    accepting_ = boost::asio::co_spawn(*strand_, accept_loop(endpoint_), boost::asio::use_future);
  }

  struct Seen {
    std::size_t connection;
    std::string client;
    json::Value request;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<Seen> seen(std::string_view method) const {
    std::vector<Seen> out;
    for (Seen& one : seen()) {
      const json::Value* m = one.request.find("method");
      if (m && m->is_string() && m->as_string() == method) out.push_back(std::move(one));
    }
    return out;
  }
  // The requests of `method` once there are at least `count` (fewer when
  // the time ran out).
  std::vector<Seen> wait_for(std::string_view method, std::size_t count,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      lock.unlock();
      auto found = seen(method);
      lock.lock();
      if (found.size() >= count) return found;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        return seen(method);
      }
    }
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return next_connection_;
  }

  const std::string& data_dir() const { return data_dir_; }
  const std::string& credential() const { return credential_; }

 private:
  boost::asio::strand<boost::asio::any_io_executor>& endpoint_strand() { return *strand_; }

  boost::asio::awaitable<void> accept_loop(std::shared_ptr<control::ControlEndpoint> endpoint) {
    for (;;) {
      auto accepted = co_await control::accept_pipe_client(*endpoint);
      if (!accepted) co_return;
      auto connection = std::make_shared<ScriptedConnection>(std::move(*accepted));
      connection->keep = connection;
      {
        std::lock_guard lock(mutex_);
        connection->index = next_connection_++;
        open_.push_back(connection);
      }
      boost::asio::co_spawn(connection->strand, serve(connection), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(std::shared_ptr<ScriptedConnection> connection) {
    bool authenticated = false;
    for (;;) {
      auto frame = co_await control::read_frame(connection->socket);
      if (!frame || !*frame) break;
      auto request = json::parse(**frame);
      if (!request) break;
      if (!authenticated) {
        ScriptedCall call(connection, *request);
        const json::Value* token = call.params().find("token");
        if (call.method() != "session.authenticate" || !token || !token->is_string() ||
            token->as_string() != credential_) {
          break;
        }
        const json::Value* client = call.params().find("client");
        connection->client = client && client->is_string() ? client->as_string() : std::string();
        authenticated = true;
        call.reply(json::Value(json::Object{{"authenticated", json::Value(true)}}));
        continue;
      }
      // Recorded before its answer can reach the client, so a test that
      // has the answer finds the request; at the latest once the script ran.
      ScriptedCall call(connection, *request, [this, connection, seen = *request] {
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(Seen{connection->index, connection->client, seen});
        }
        changed_.notify_all();
      });
      {
        std::shared_lock running(script_mutex_);
        Script script;
        {
          std::lock_guard lock(mutex_);
          script = script_;
        }
        if (script) script(call);
        else call.reply(json::Value(json::Object{}));
        call.record();
      }
    }
    boost::system::error_code ignored;
    connection->socket.close(ignored);
  }

  const std::string data_dir_;
  std::shared_ptr<const platform::IdentityReader> reader_;
  std::string credential_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<control::ControlEndpoint> endpoint_;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::future<void> accepting_;

  std::shared_mutex script_mutex_;  // held shared while a script runs
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<Seen> seen_;
  std::vector<std::shared_ptr<ScriptedConnection>> open_;
  std::size_t next_connection_ = 0;
};

}  // namespace vurn::testing
