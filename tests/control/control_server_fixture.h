/*
 * Gives a test one control server that it can start, talk to and stop within a single process.
 * SetUp makes what outlasts a server run: the data directory, credential, runtime, bus and
 * handler. start_server adds what belongs to one run, and stop_server takes that down again in the
 * reverse sense: first the accept loop, then the connections, then the endpoint. Client calls
 * block the test thread while their coroutines run on the same runtime as the server, so they must
 * not be made from a runtime thread.
 */
#pragma once
// A control server of real parts for tests: a temporary runtime directory
// and data directory, the owner credential, the bound endpoint, the accept
// loop and its connections on a 2-thread runtime, and a TestRequestHandler.
// Clients are the real ControlClient or raw sockets (raw_socket.h). Server
// and clients run their time limits on `clock_`, which a test may replace
// by a TestClock before it starts them.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/client.h"
#include "control/connection.h"
#include "control/endpoint.h"
#include "control/event_bus.h"
#include "control/owner_credential.h"
#include "platform/identity/peer_identity.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/in_process_identity.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"
#include "test_request_handler.h"

namespace vurn::control::testing {

using InProcessIdentityReader = vurn::testing::InProcessIdentityReader;

class ControlServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but not TearDown, which therefore has to cope with a
  // fixture that is half built.
  void SetUp() override {
    // The environment belongs to the whole process. The old value is copied before setenv, which
    // may invalidate the pointer from getenv; an empty optional means that the variable was not
    // set.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_dir_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    ASSERT_TRUE(platform::create_private_directory(data_dir_));
    auto credential = load_or_create_owner_credential(data_dir_, *protection_);
    ASSERT_TRUE(credential) << credential.error().message();
    credential_ = *credential;
    auto started = runtime::Runtime::start(2);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    // The bus keeps the clock held at this moment. A clock_ replaced in the test body reaches the
    // server state and later clients, but not this bus.
    bus_ = std::make_unique<EventBus>(128, clock_);
    handler_ = std::make_shared<TestRequestHandler>(*bus_);
  }

  // The server goes first because its loop and connections run on the runtime that is shut down
  // next.
  void TearDown() override {
    stop_server();
    if (runtime_) {
      EXPECT_TRUE(runtime_->shutdown(std::chrono::seconds(5)));
    }
    if (old_runtime_dir_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // `handler` replaces the TestRequestHandler for this server.
  void start_server(std::shared_ptr<RequestHandler> handler = nullptr) {
    // If binding fails, endpoint_ stays null and stop_server has nothing to undo. The ASSERT
    // returns from this method only, so the calling test runs on.
    auto endpoint = bind_control_endpoint(runtime_->executor(), data_dir_, server_reader_);
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    endpoint_ = std::make_unique<ControlEndpoint>(std::move(*endpoint));
    // The callback holds a plain pointer to the fixture and may run on a runtime thread, hence the
    // atomic flag.
    state_ = std::make_shared<ControlServerState>(credential_, handler ? std::move(handler) : handler_,
                                                  [this] { stop_raised_.store(true); });
    // Set before the loop is spawned, so no runtime thread can be reading the state while it
    // changes.
    state_->clock = clock_;
    connections_ = std::make_unique<runtime::TaskSet>(runtime_->executor());
    // The loop runs on a strand, so that closing the acceptor there stops it.
    strand_ = boost::asio::make_strand(runtime_->executor());
    accepting_ = boost::asio::co_spawn(*strand_,
                                       serve_control_endpoint(*endpoint_, state_, *connections_),
                                       boost::asio::use_future);
  }

  // May be called by a test and again by TearDown: the second call finds endpoint_ null and
  // returns. The loop must have ended before the connections are aborted, or it could still add a
  // new one to the set being drained.
  void stop_server() {
    if (!endpoint_) return;
    boost::asio::post(*strand_, [this] { endpoint_->acceptor.close(); });
    // Unlike get, wait leaves the loop's Error in the future for a test to read.
    accepting_.wait();
    connections_->abort_all();
    // The five seconds are real time, not clock_ time, so a TestClock that stands still cannot
    // stretch them.
    runtime_->block_on(connections_->drain(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    connections_.reset();
    endpoint_.reset();
  }

  // Client and server share the protection and the clock but have separate identity readers.
  ControlPlatform client_platform() const { return ControlPlatform{protection_, client_reader_, clock_}; }

  Result<ControlClient> connect(std::optional<std::string> client_name = std::nullopt) {
    return connect_at(data_dir_, std::move(client_name));
  }
  // The lambda captures nothing and takes its values as parameters, which a coroutine keeps in its
  // own frame. The optional is there for the future alone: the coroutine fills it whenever it
  // returns, so it is dereferenced unchecked.
  Result<ControlClient> connect_at(std::string data_dir, std::optional<std::string> client_name = std::nullopt) {
    // A future needs a default-constructible value.
    auto connected = runtime_->block_on(
        [](std::string dir, std::optional<std::string> name,
           ControlPlatform platform) -> boost::asio::awaitable<std::optional<Result<ControlClient>>> {
          co_return co_await ControlClient::connect(std::move(dir), std::move(name), std::move(platform));
        }(std::move(data_dir), std::move(client_name), client_platform()));
    return std::move(*connected);
  }
  Result<json::Value> request(ControlClient& client, std::string method, json::Value params = nullptr) {
    return runtime_->block_on(client.request(std::move(method), std::move(params)));
  }

  // Declaration order matters from here on: data_dir_ and protection_ are built from root_, and
  // runtime_ is destroyed after the endpoint, connections and strand declared below it.
  vurn::testing::TempDir runtime_dir_;
  vurn::testing::TempDir root_;
  std::string data_dir_ = root_ / "data";
  std::shared_ptr<platform::DataProtection> protection_ =
      std::make_shared<platform::DataProtection>(root_ / "keys");
  std::shared_ptr<InProcessIdentityReader> server_reader_ = std::make_shared<InProcessIdentityReader>();
  std::shared_ptr<InProcessIdentityReader> client_reader_ = std::make_shared<InProcessIdentityReader>();
  std::string credential_;
  std::shared_ptr<const runtime::Clock> clock_ = platform::system_clock();
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<EventBus> bus_;
  std::shared_ptr<TestRequestHandler> handler_;
  std::shared_ptr<ControlServerState> state_;
  std::unique_ptr<ControlEndpoint> endpoint_;
  std::unique_ptr<runtime::TaskSet> connections_;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::future<Error> accepting_;
  std::atomic<bool> stop_raised_{false};
  std::optional<std::string> old_runtime_dir_;
};

}  // namespace vurn::control::testing
