#pragma once
// A request handler for control tests: a few methods that exercise the
// connection (echo, sized answers, held requests, events) and a record of
// what the connection asked of it.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "control/event_bus.h"
#include "control/request_handler.h"
#include "domain/json/text_writer.h"
#include "runtime/notify.h"

namespace vurn::control::testing {

class TestRequestHandler final : public RequestHandler {
 public:
  explicit TestRequestHandler(EventBus& bus) : bus_(bus) {}

  // Methods:
  //   "echo"     → the params
  //   "whoami", "update_settings" → {"expected_revision", "gui", "id"} of the request
  //   "sized"    → a string result that makes the response text params.bytes long
  //   any method with params {"hold": true} waits for release_held() first
  //   "throw"    → throws, as a faulty handler would
  //   "events.subscribe", "events.next" → the change-event methods
  //   anything else → method_not_found
  boost::asio::awaitable<RouterAnswer> handle_request(const ControlRequest& request,
                                                      const RequestContext& context) override {
    if (const json::Value* hold = request.params.find("hold"); hold && hold->is_bool() && hold->as_bool()) {
      held_.fetch_add(1);
      while (!released_.load()) co_await release_.wait_for(std::chrono::milliseconds(20));
      held_.fetch_sub(1);
    }
    if (request.method == "echo") co_return request.params;
    if (request.method == "whoami" || request.method == "update_settings") {
      co_return json::Value(json::Object{
          {"expected_revision", context.expected_revision ? json::Value(*context.expected_revision) : json::Value()},
          {"gui", context.gui},
          {"id", request.id}});
    }
    if (request.method == "sized") {
      const std::size_t bytes = request.params.find("bytes")->as_unsigned();
      const std::size_t frame = json::to_text(result_response(request.id, json::Value(""))).size();
      co_return json::Value(std::string(bytes - frame, 's'));
    }
    if (request.method == "throw") throw std::runtime_error("handler fault /home/user/private");
    if (request.method == "service.stop") co_return json::Value(json::Object{{"state", "stopping"}});
    if (request.method == "events.subscribe") co_return co_await events_subscribe(bus_, *context.subscription);
    if (request.method == "events.next") co_return co_await events_next(*context.subscription);
    co_return std::unexpected(ControlError{"method_not_found", "Unknown control method"});
  }

  boost::asio::awaitable<bool> history_unlocked(const RequestContext&) override { co_return unlocked.load(); }

  boost::asio::awaitable<void> release_connection(const ConnectionId& id) override {
    std::lock_guard lock(mutex_);
    released_ids_.insert(id);
    ++release_calls_;
    co_return;
  }

  void release_held() {
    released_.store(true);
    release_.notify_all();
  }
  int held() const { return held_.load(); }
  std::size_t released_connections() const {
    std::lock_guard lock(mutex_);
    return released_ids_.size();
  }
  std::size_t release_calls() const {
    std::lock_guard lock(mutex_);
    return release_calls_;
  }

  std::atomic<bool> unlocked{true};

 private:
  EventBus& bus_;
  runtime::Notify release_;
  std::atomic<bool> released_{false};
  std::atomic<int> held_{0};
  mutable std::mutex mutex_;
  std::set<ConnectionId> released_ids_;
  std::size_t release_calls_ = 0;
};

}  // namespace vurn::control::testing
