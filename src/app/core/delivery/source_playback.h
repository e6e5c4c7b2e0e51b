#pragma once
// After a source was saved or deleted: nothing of it may go on playing under
// its old rules, and nothing its new notification or briefing rules forbid
// may keep its place in the player. The requested item is dropped when it no
// longer qualifies; the current item is stopped and its job sent back to be
// checked again. Neither wakes the workers nor publishes a change.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/delivery/delivery_state.h"
#include "app/playback/audio_worker.h"
#include "domain/error.h"
#include "storage/database/database.h"

namespace vurn::app::core {

// The caller holds the delivery lock and passes the locked state; `audio`
// plays the current item. On an error the changes made so far stay.
boost::asio::awaitable<Result<void>> recheck_playback_for_source(storage::Database db, playback::AudioWorker& audio,
                                                                 DeliveryState& state, std::string source_id);
// Takes the delivery lock around the re-check.
boost::asio::awaitable<Result<void>> recheck_playback_for_source_locked(storage::Database db,
                                                                        playback::AudioWorker& audio,
                                                                        DeliveryService& delivery,
                                                                        std::string source_id);

}  // namespace vurn::app::core
