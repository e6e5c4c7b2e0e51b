#pragma once
// After a source was saved or deleted: nothing of it may go on playing under
// its old rules, and nothing its new notification or briefing rules forbid
// may keep its place in the player. The requested item is dropped when it no
// longer qualifies; the current item is stopped and its job sent back to be
// checked again. Neither wakes the workers nor publishes a change.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "domain/error.h"

namespace vurn::app::core {

class AppCore;

// The caller holds the delivery lock and passes the locked state; on an
// error the changes made so far stay.
boost::asio::awaitable<Result<void>> recheck_playback_for_source(AppCore& core, DeliveryState& state,
                                                                 std::string source_id);
// Takes the delivery lock around the re-check.
boost::asio::awaitable<Result<void>> recheck_playback_for_source_locked(AppCore& core, std::string source_id);

}  // namespace vurn::app::core
