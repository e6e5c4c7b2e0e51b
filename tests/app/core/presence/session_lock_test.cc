/*
 * Checks what a session lock does to the delivery state and how the installed session callbacks
 * reach the core. The first test prepares an unlocked history and a camera verification, runs the
 * lock handling directly and reads both the state and the stored marker. The second calls the
 * callbacks before a core is installed, while one is open and after it has gone.
 */
#include "app/core/presence/session_lock.h"

#include <gtest/gtest.h>

#include "app/core/core_harness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace vurn::app::core {
namespace {

class SessionLockTest : public testing::CoreHarness {};

TEST_F(SessionLockTest, ALockShowsLockedRelocksTheHistoryAndForgetsTheCamera) {
  CoreOptions o = options();
  ASSERT_TRUE(open(std::move(o)));
  // The unlocked entry carries the latest possible instant, so the passing of time cannot explain
  // its removal; only the lock handling can.
  auto prepare = [](AppCore& core) -> boost::asio::awaitable<void> {
    auto state = co_await core.delivery.lock();
    if (!state) co_return;
    (*state)->history_lock = HistoryLock::from_stored_hash(std::string("hash"));
    (*state)->history_lock.locked = false;
    (*state)->history_lock.unlocked["conn"] = {Instant::max(), 0};
    (*state)->last_verified_instant = Instant{};
  };
  run(prepare(*core_));
  run(watch_session_lock(core_));
  DeliveryState state = delivery();
  EXPECT_EQ(state.presence.state, "locked");
  EXPECT_EQ(state.presence.reason, kSessionLockedReason);
  EXPECT_TRUE(state.presence.locked);
  EXPECT_TRUE(state.away_since);
  EXPECT_TRUE(state.history_lock.locked);
  EXPECT_TRUE(state.history_lock.unlocked.empty());
  EXPECT_FALSE(state.last_verified_instant);
  auto marker = [](storage::sqlite::Connection& c) {
    return c.query_optional<std::string>("SELECT value FROM meta WHERE key='backlog_pending'");
  };
  auto backlog = on_db(std::move(marker));
  ASSERT_TRUE(backlog) << backlog.error().message();
  // The marker is read from the database because it is stored there, outside the delivery state.
  EXPECT_TRUE(*backlog);
}

TEST_F(SessionLockTest, CallbacksDoNothingWithoutACoreAndResumeWakesPresence) {
  on_session_suspend();  // no core installed yet: nothing happens
  on_session_resume();
  ASSERT_TRUE(open_with());
  install_session_callbacks(core_);
  // The result tells a wake from a timeout: true needs a notification within the five seconds.
  auto waiting = [](AppCore& core) -> boost::asio::awaitable<bool> {
    co_return co_await core.delivery.presence_wake.wait_for(std::chrono::seconds(5));
  };
  // The waiter runs on the runtime's executor while this thread keeps signalling. It takes the
  // core by reference, so it must finish before close() below.
  auto woken =
      boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), waiting(*core_), boost::asio::use_future);
  // notify_all stores nothing: resume until the waiter has seen one.
  while (woken.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) on_session_resume();
  EXPECT_TRUE(woken.get());

  // The callbacks hold the core weakly: it goes with its last holder, and
  // then they do nothing.
  std::weak_ptr<AppCore> weak = core_;
  close();
  EXPECT_TRUE(weak.expired());
  on_session_suspend();
  on_session_resume();
}

}  // namespace
}  // namespace vurn::app::core
