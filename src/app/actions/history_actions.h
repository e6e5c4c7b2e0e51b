#pragma once
// The history actions: lock and unlock the history for the calling
// connection, clear it, and set or remove the history password. Password
// checks and hashing run on the blocking pool, never under the delivery
// mutex; a lock or unlock that happens meanwhile (the lock generation moves)
// makes the attempt fail.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "runtime/clock.h"

namespace vurn::app::actions {

inline constexpr const char* kPasswordTooLongText = "密码长度超过限制";
inline constexpr const char* kTooManyAttemptsText = "尝试过于频繁，请稍后重试";
inline constexpr const char* kStateChangedText = "系统状态已改变，请重新解锁";
inline constexpr const char* kWrongPasswordText = "密码不正确";
inline constexpr const char* kPasswordLengthText = "密码须为 8–256 个字符，留空可移除密码";
inline constexpr const char* kRelockedText = "客户端已重新锁定，请解锁后再修改密码";
inline constexpr const char* kBackgroundTaskFailedText = "Background task failed";

inline constexpr std::size_t kUnlockPasswordLimit = 256;
inline constexpr std::size_t kMinimumPasswordChars = 8;
inline constexpr std::uint32_t kAttemptsBeforePause = 5;
inline constexpr std::chrono::seconds kAttemptPause{30};

// What the history actions read of the world.
struct HistoryWorld {
  // The monotonic clock; null: the core's.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Whether the user's session is locked; null: this machine's session state.
  std::function<bool()> session_locked;
};

// A request whose connection is alive and authenticated as the desktop ("gui").
bool live_gui_request(const control::RequestContext* caller);
// The world's monotonic time (the core's by default) and session lock (this
// machine's by default).
std::chrono::steady_clock::time_point world_now(const HistoryWorld& world, const runtime::Clock& clock);
bool world_session_locked(const HistoryWorld& world);

// Registers lock_history, unlock_history, clear_history and
// configure_history_password.
void add_history_actions(router::ActionTable& table, HistoryWorld world = {});

}  // namespace vurn::app::actions
