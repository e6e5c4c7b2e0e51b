#pragma once
// The session lock: when the session locks, logs off, disconnects or the
// computer suspends, speech stops at once, the history locks again and the
// presence shows "locked"; a resume wakes the presence scheduler. The
// native callbacks reach the core's services through a process-wide weak
// reference and do nothing once the core is gone.

#include <boost/asio/awaitable.hpp>

#include "app/core/presence/presence_services.h"

namespace vurn::app::core {

inline constexpr const char* kSessionLockedReason = "电脑已锁屏或休眠";
inline constexpr const char* kSessionLockInterruptedReason = "锁屏或休眠中断，恢复后从头播报";

// Only the first call stores the services; every call registers the callbacks.
void install_session_callbacks(const PresenceServices& services);
// The native callbacks; they never block.
void on_session_suspend();
void on_session_resume();

// One lock: the locked presence, the history locked again, the last camera
// confirmation forgotten, the backlog marked. Failures are dropped.
boost::asio::awaitable<void> watch_session_lock(PresenceServices services);

}  // namespace vurn::app::core
