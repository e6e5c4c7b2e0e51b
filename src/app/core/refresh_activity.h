#pragma once
// Where the refresh meets the delivery state: a source worker's answer to
// the running refresh round (the check of the sources the user asked for),
// kept in the delivery state's round, and the wake-up after a change of the
// mail configuration.
//
//   co_await record_activity(delivery, refresh, clock, source.id, generation, "收到 2 封", true);
//   wake_mail_watchers(core.refresh, core.delivery, true);

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.h"

namespace vurn::app::core {

class DeliveryService;
class RefreshService;

// Dropped when the round has moved on (`generation` is not the refresh
// service's) or the key already answered; the last answer completes the
// round at the clock's time. Wakes the delivery workers and the host.
boost::asio::awaitable<void> record_activity(DeliveryService& delivery, const RefreshService& refresh,
                                             const runtime::Clock& clock, std::string key, std::uint64_t generation,
                                             std::string message, bool flag);

// After mail configuration changed; with `restart` every registered mail
// wait is ended as a requested refresh and the refresh worker is woken.
// Then the delivery service's change notification.
void wake_mail_watchers(RefreshService& refresh, DeliveryService& delivery, bool restart);

}  // namespace vurn::app::core
