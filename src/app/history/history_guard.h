#pragma once
// The history guard: while a history password is configured, a control
// connection may read or change history data only after it unlocked, and
// each unlock counts for that connection for 900 s. The record is the core's
// HistoryLock; the functions taking it must be called with the delivery
// mutex held. The calling connection is the request's context, or none for
// work that no control request started.

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "app/core/delivery/history_lock.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::runtime {
class Clock;
}
namespace vurn::app::core {
class DeliveryService;
}

namespace vurn::app::history {

inline constexpr const char* kUnlockHistoryFirstText = "请先解锁历史消息";
inline constexpr std::chrono::seconds kUnlockLifetime{900};

// Whether the history is locked for the caller at `now`.
bool is_history_locked(const core::HistoryLock& lock, const control::RequestContext* caller,
                       core::HistoryLock::Instant now);
// Records an unlock of the caller until now + 900 s; dropping expired ones.
void grant_history_unlock(core::HistoryLock& lock, const control::RequestContext* caller,
                          core::HistoryLock::Instant now);
// Forgets the unlock of a connection that ended.
void forget_history_unlock(core::HistoryLock& lock, const control::ConnectionId& id);

// Succeeds when the caller may use the history, else kUnlockHistoryFirstText.
// Takes the delivery mutex for the test only; `clock` is the core's.
boost::asio::awaitable<Result<void>> history_unlocked(core::DeliveryService& delivery, const runtime::Clock& clock,
                                                      const control::RequestContext* caller);

// {"enabled": a history password is configured, "locked": locked for the
// caller}, read under the delivery mutex.
boost::asio::awaitable<Result<domain::json::Value>> history_status(core::DeliveryService& delivery,
                                                                   const runtime::Clock& clock,
                                                                   const control::RequestContext* caller);

}  // namespace vurn::app::history
