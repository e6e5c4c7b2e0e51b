/*
 * Before each test the service, runtime, task set and client state are built in that order, and
 * TearDown takes them apart so that suspended coroutines end before the objects they use. Test
 * bodies stay on the gtest thread and enter coroutines through run, which blocks until the runtime
 * has finished them. Scripts and host calls may come from other threads, so the host keeps its
 * state under one mutex and step_ is atomic.
 */
#pragma once
// The desktop client's tests against a ScriptedControlService: a private
// runtime directory, a data directory with its credential, the service, a
// runtime for the client's tasks and the GUI client state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/gui_client.h"
#include "desktop/shared_client.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/in_process_identity.h"
#include "support/scripted_control_service.h"
#include "support/temp_dir.h"

namespace vurn::desktop::testing {

namespace json = domain::json;
using vurn::testing::ScriptedCall;
using vurn::testing::ScriptedControlService;

// A page host that records what it was asked.
class RecordingHost final : public PageHost {
 public:
  void emit_changed(const json::Value& payload) override {
    // The payload is stored before the notify, both under the mutex, so a waiter that wakes finds
    // the new event in its count.
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
    changed_.notify_all();
  }
  std::optional<WindowQuery> main_window() override {
    std::lock_guard lock(mutex_);
    return window_;
  }
  // Opening fails and the script dialog answers a null path, whatever the argument, so nothing on
  // the real desktop is touched.
  Result<void> open_uri(const std::string&) override { return fail("not here"); }
  std::string choose_script_dialog(const std::string&) override { return R"({"path":null})"; }
  // Only records the status; the test process goes on, and a second call overwrites the first
  // status.
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
    changed_.notify_all();
  }

  std::vector<json::Value> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events of which `predicate` holds arrived.
  template <class P>
  bool wait_events(std::size_t count, P predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate counts from the first event ever recorded, so events that came before the wait
    // count too and a count of 0 returns at once. It runs with mutex_ held and must not call back
    // into this host, whose methods lock the same non-recursive mutex.
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& event : events_) n += predicate(event) ? 1 : 0;
      return n >= count;
    });
  }
  std::optional<int> exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_status_;
  }
  bool wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return exit_status_.has_value(); });
  }
  void set_window(std::optional<WindowQuery> window) {
    // Nothing is notified here, because the two waits look only at events and the exit status.
    std::lock_guard lock(mutex_);
    window_ = window;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json::Value> events_;
  std::optional<WindowQuery> window_ = WindowQuery{true, true, false};
  std::optional<int> exit_status_;
};

inline bool has_member(const json::Value& event, std::string_view key) { return event.find(key) != nullptr; }

class ScriptedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied first, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_dir_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    service_ = std::make_unique<ScriptedControlService>(data_dir_, reader_, *protection_);
    auto started = runtime::Runtime::start(2);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    tasks_ = std::make_unique<runtime::TaskSet>(runtime_->executor());
    client_ = std::make_shared<GuiClient>(data_dir_, platform());
    client_->window = WindowFlags{true, true, false};
  }
  void TearDown() override {
    // No script of the test runs past it, then the client's endless tasks end, then the connections they held.
    service_->set_script({});
    // These tasks would not finish by themselves, so they are aborted before the drain waits for
    // them, at most five seconds. EXPECT rather than ASSERT lets the rest of the cleanup run even
    // when the drain fails.
    tasks_->abort_all();
    EXPECT_TRUE(runtime_->block_on(tasks_->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5))));
    tasks_.reset();
    client_.reset();
    service_->stop();
    runtime_->shutdown(std::chrono::seconds(5));
    service_.reset();
    // An unset variable is removed again rather than left empty, as the two can mean different
    // things to later tests.
    if (old_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }

  control::ControlPlatform platform() const { return control::ControlPlatform{protection_, reader_}; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_->block_on(std::move(task));
  }
  Result<json::Value> request(std::string command, json::Value params = json::Value(json::Object{}),
                              std::optional<std::uint64_t> revision = std::nullopt) {
    return run(gui_client::request(client_, std::move(command), std::move(params), revision));
  }
  std::shared_ptr<SharedClient> connect(std::optional<std::string> name = std::nullopt,
                                        SharedClient::Limits limits = SharedClient::Limits{}) {
    // The values go in as parameters because a coroutine keeps those in its own frame, while
    // captures would stay in the closure object.
    auto connected = run([](std::string dir, std::optional<std::string> client_name, control::ControlPlatform p,
                            SharedClient::Limits l) -> boost::asio::awaitable<std::shared_ptr<SharedClient>> {
      auto made = co_await SharedClient::connect(std::move(dir), std::move(client_name), std::move(p), l);
      co_return made ? *made : nullptr;
    }(data_dir_, std::move(name), platform(), limits));
    // ASSERT cannot be used in a function that returns a value, so a failed connect is recorded
    // here and the null pointer still goes back to the caller.
    EXPECT_TRUE(connected);
    return connected;
  }

  vurn::testing::TempDir runtime_dir_;
  vurn::testing::TempDir root_;
  // Members are initialised in declaration order, and this path and the key directory below are
  // both built from root_, which must stay above them.
  std::string data_dir_ = root_ / "data";
  std::shared_ptr<platform::DataProtection> protection_ = std::make_shared<platform::DataProtection>(root_ / "keys");
  std::shared_ptr<vurn::testing::InProcessIdentityReader> reader_ =
      std::make_shared<vurn::testing::InProcessIdentityReader>();
  std::unique_ptr<ScriptedControlService> service_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<runtime::TaskSet> tasks_;  // the tasks a test leaves running
  std::shared_ptr<GuiClient> client_;
  std::optional<std::string> old_runtime_dir_;
  // State for the tests' scripts, which run on the service's threads.
  std::atomic<int> step_{0};
};

}  // namespace vurn::desktop::testing
