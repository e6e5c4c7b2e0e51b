/*
 * Answers control requests in the place of a real service and keeps each one for the test to read.
 * handle_request records the request first, then picks the answer: fixed rules for the unlock and
 * for speech sent with a key, and a queue filled by script for the rest. A test may script and
 * read while requests are being answered, so the queues, the seen keys and the record share one
 * mutex.
 */
#pragma once
// A scripted service for the console tests: the methods the console's
// commands send, with answers the test sets, and a record of every request.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <map>
#include <set>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/request_handler.h"

namespace vurn::cli::testing {

namespace json = domain::json;

class ConsoleHandler final : public control::RequestHandler {
 public:
  struct Call {
    std::string method;
    json::Value params;
    std::optional<std::string> request_key;
    std::optional<std::uint64_t> expected_revision;
  };

  // Answers taken in turn for a method; the last one repeats.
  void script(const std::string& method, std::vector<json::Value> answers) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier script. An empty list leaves an empty queue, which is
    // answered like a method that was never scripted.
    scripts_[method] = std::deque<json::Value>(answers.begin(), answers.end());
  }
  // Runs when "service.stop" is answered.
  std::function<void()> on_stop;

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> methods() const {
    // calls() locks and returns a copy. Taking mutex_ here as well would deadlock, since
    // std::mutex is not recursive.
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.method);
    return out;
  }

  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest& request,
                                                               const control::RequestContext&) override {
    std::optional<json::Value> answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before an answer is chosen, so refused requests count too.
      calls_.push_back({request.method, request.params, request.request_key, request.expected_revision});
      if (request.method == "unlock_history") {
        const json::Value* password = request.params.find("password");
        if (!password || *password != json::Value("right")) {
          co_return std::unexpected(control::ControlError{"history_locked", "Wrong history password"});
        }
        co_return json::Value(json::Object{{"unlocked", true}});
      }
      if (request.method == "submit_speech" && request.request_key) {
        // With key "s1" the first request returns the job and the second only result_available
        // false. Without a key the script answers.
        const bool repeated = seen_keys_.count(*request.request_key) > 0;
        seen_keys_.insert(*request.request_key);
        json::Value operation(json::Object{{"id", "op-1"}, {"state", "succeeded"}});
        if (repeated) co_return json::Value(json::Object{{"operation", operation}, {"result_available", false}});
        co_return json::Value(
            json::Object{{"operation", operation}, {"job", json::Object{{"kind", "speak"}, {"id", "job-1"}}}});
      }
      auto script = scripts_.find(request.method);
      if (script != scripts_.end() && !script->second.empty()) {
        answer = script->second.front();
        // Answers {A, B} come out as A, B, B and so on.
        if (script->second.size() > 1) script->second.pop_front();
      }
    }
    // Outside the lock's scope, so the callback may call script() or calls().
    if (request.method == "service.stop" && on_stop) on_stop();
    if (!answer) co_return std::unexpected(control::ControlError{"method_not_found", "Unknown control method"});
    co_return *answer;
  }

  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext&) override { co_return true; }
  boost::asio::awaitable<void> release_connection(const control::ConnectionId&) override { co_return; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<json::Value>> scripts_;
  std::set<std::string> seen_keys_;
  std::vector<Call> calls_;
};

}  // namespace vurn::cli::testing
