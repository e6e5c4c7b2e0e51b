#pragma once
// Connection: serves one accepted control client. It authenticates the
// client with the owner credential within 3 s, then reads requests frame by
// frame, admits each against per-connection and service-wide permits (never
// waiting) and runs it in a task of its own on the connection's strand. When
// the client goes away, falls silent for 1800 s or stops reading, the
// connection ends and the service's hold on it is released.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "control/frame.h"
#include "control/request_handler.h"
#include "platform/clock/system_clock.h"
#include "runtime/clock.h"
#include "runtime/lock_guard.h"
#include "runtime/notify.h"
#include "runtime/semaphore.h"
#include "runtime/task_set.h"

namespace vurn::control {

// Request permits of one class level (a connection's or the service's).
struct RequestPermits {
  RequestPermits(std::size_t general_count, std::size_t priority_count, std::size_t preview_count)
      : general(general_count), priority(priority_count), preview_frame(preview_count) {}
  runtime::Semaphore general;
  runtime::Semaphore priority;
  runtime::Semaphore preview_frame;

  runtime::Semaphore& of(RequestClass request_class);
};

// The requests read and not answered yet, long polls ("events.next") apart.
// At its stop the service lets them finish on their open connections, so that
// a request that changed something is told that it did. Thread-safe.
class PendingAnswers {
 public:
  // Counts one request until it goes; keeps its owner alive.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<PendingAnswers> owner);
    Hold(Hold&& other) noexcept = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    std::shared_ptr<PendingAnswers> owner_;
  };

  // True once none is pending; false when the steady clock reached `deadline` first.
  boost::asio::awaitable<bool> settled(std::chrono::steady_clock::time_point deadline);

 private:
  std::atomic<std::size_t> count_{0};
  runtime::Notify released_;
};

// What every connection of one service shares.
struct ControlServerState {
  ControlServerState(std::string credential, std::shared_ptr<RequestHandler> request_handler,
                     std::function<void()> stop = {})
      : owner_credential(std::move(credential)),
        handler(std::move(request_handler)),
        raise_stop(std::move(stop)) {}

  std::string owner_credential;
  std::shared_ptr<RequestHandler> handler;
  // Raised after a successful answer to "service.stop" went out; may be empty.
  std::function<void()> raise_stop;
  RequestPermits permits{64, 16, 1};
  // The tracker of every request task, when the service drains them at its
  // stop; without one, request tasks run detached.
  std::shared_ptr<runtime::TaskSet> request_tasks;
  PendingAnswers pending_answers;
  // What the connections' time limits run on.
  std::shared_ptr<const runtime::Clock> clock = platform::system_clock();
};

// The constant-time comparison of a presented token with the credential.
bool credential_matches(std::string_view stored, std::string_view presented);

class Connection {
 public:
  // Runs until the connection ends; `slot` is given back at the end. Must
  // run on a strand of its own: request tasks share it.
  static boost::asio::awaitable<void> serve(ControlSocket socket, runtime::LockGuard slot,
                                            std::shared_ptr<ControlServerState> state);
};

}  // namespace vurn::control
