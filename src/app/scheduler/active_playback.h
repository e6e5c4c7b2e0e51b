#pragma once
// The delivery pass's care of the job on the player: re-checking it against
// the store and the gate, the manual pause and the resume after it, and the
// end of each speech part; plus the small job writes that the delivery
// paths share. Callers must not hold the delivery mutex; the revision is the
// `state_revision` the pass saw when it chose the job, so that a newer item
// is never touched.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/playback/action_context.h"
#include "app/playback/player_context.h"
#include "domain/error.h"
#include "domain/model/settings.h"

namespace vurn::app::scheduler {

inline constexpr const char* kSourceDisabledReason = "来源已停用或删除";
inline constexpr const char* kAudioStatusFailedText = "Audio status request failed";

// One pass's work on the current job: pause, resume, hold, expire, or the
// part's end (complete, or back to the queue for the next part).
boost::asio::awaitable<Result<void>> deliver_active_job(playback::PlayerContext core, std::string job_id,
                                                        domain::model::Settings settings, std::uint64_t revision,
                                                        playback::ActionContext context);
// Abandons the current job after a failure: back to the queue when a lock,
// mute or stop explains it, otherwise failed with `failure`.
boost::asio::awaitable<Result<void>> interrupt_current_item(std::string failure, playback::PlayerContext core,
                                                            std::string job_id, std::uint64_t revision,
                                                            playback::ActionContext context);
// Sets a waiting job's wait text (none clears it); storage errors are dropped.
boost::asio::awaitable<void> store_job_change(const storage::Database& db, std::string job_id,
                                              std::optional<std::string> wait_text);
// Fails the job with `failure` and notifies; storage errors are dropped.
boost::asio::awaitable<void> store_delivery_update(playback::PlayerContext core, std::string job_id, std::string failure);

}  // namespace vurn::app::scheduler
