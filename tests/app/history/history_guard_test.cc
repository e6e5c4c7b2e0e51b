#include "app/history/history_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vurn::app::history {
namespace {

using namespace std::chrono_literals;
using Instant = core::HistoryLock::Instant;

control::RequestContext caller(std::string id, bool alive = true, bool gui = false) {
  control::RequestContext context;
  context.connection_id = std::move(id);
  context.alive = std::make_shared<std::atomic<bool>>(alive);
  context.gui = gui;
  return context;
}

TEST(HistoryGuardTest, WithoutPasswordEveryCallerPasses) {
  const core::HistoryLock lock;
  const Instant now{};
  EXPECT_FALSE(is_history_locked(lock, nullptr, now));
  const auto anonymous = caller("");
  EXPECT_FALSE(is_history_locked(lock, &anonymous, now));
}

TEST(HistoryGuardTest, UnlockCountsForItsCallerFor900Seconds) {
  auto lock = core::HistoryLock::from_stored_hash("$argon2id$hash");
  const Instant t = Instant{} + 1000s;
  const auto a = caller("a", true, true);
  const auto b = caller("b");
  const auto gone = caller("a", false);
  EXPECT_TRUE(is_history_locked(lock, nullptr, t));  // no caller context
  EXPECT_TRUE(is_history_locked(lock, &a, t));

  grant_history_unlock(lock, &a, t);
  EXPECT_EQ(lock.desktop_holder, "a");
  EXPECT_FALSE(is_history_locked(lock, &a, t + 899s));
  EXPECT_TRUE(is_history_locked(lock, &a, t + 900s));
  EXPECT_TRUE(is_history_locked(lock, &b, t + 1s));
  EXPECT_TRUE(is_history_locked(lock, &gone, t + 1s));
  EXPECT_TRUE(is_history_locked(lock, nullptr, t + 1s));

  // A lock of all callers changes the generation: the unlock no longer counts.
  grant_history_unlock(lock, &a, t + 60s);
  lock.relock();
  EXPECT_TRUE(is_history_locked(lock, &a, t + 61s));

  // Expired entries go when the next unlock is granted; a connection that
  // ended is forgotten with its desktop holder.
  grant_history_unlock(lock, &b, t);
  grant_history_unlock(lock, &a, t + 1000s);
  EXPECT_EQ(lock.unlocked.count("b"), 0u);
  forget_history_unlock(lock, "a");
  EXPECT_TRUE(lock.unlocked.empty());
  EXPECT_FALSE(lock.desktop_holder);
}

}  // namespace
}  // namespace vurn::app::history
