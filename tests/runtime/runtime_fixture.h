/*
 * Gives each test a running Runtime and shuts it down within five seconds afterwards; run() blocks
 * the calling thread until a coroutine has returned.
 */
#pragma once
// A 2-thread runtime per test, as the service runs.

#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <memory>

namespace vurn::runtime::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Runtime::start(2);
    ASSERT_TRUE(started.has_value());
    runtime_ = std::move(*started);
  }
  void TearDown() override {
    // Null when the start failed, since TearDown runs even then.
    if (runtime_) {
      EXPECT_TRUE(runtime_->shutdown(std::chrono::seconds(5)));
    }
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_->block_on(std::move(task));
  }

  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vurn::runtime::testing
