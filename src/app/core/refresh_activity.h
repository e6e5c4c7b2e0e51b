#pragma once
// A source worker's answer to the running refresh round (the check of the
// sources the user asked for), kept in the delivery state's round.
//
//   co_await record_activity(delivery, refresh, clock, source.id, generation, "收到 2 封", true);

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

}  // namespace vurn::app::core
