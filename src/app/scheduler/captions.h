#pragma once
// Delivering a job as a caption: the caption window shows its text for a
// time that follows the text's length while the gate is watched every
// 200 ms; the job ends spoken, paused or interrupted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "app/playback/player_context.h"
#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"

namespace vurn::app::scheduler {

// 3000 ms plus 75 ms (English) or 180 ms per character, within 4500..12000.
std::int64_t caption_duration_ms(std::string_view language, std::string_view text);
// The end of a caption in the runtime state; answers whether delivery is paused.
bool subtitle_state_note(core::DeliveryState& state, const std::string& job_id, bool interrupted);
// True when the caption was shown (whatever followed), false when it was
// not and the job was left waiting.
boost::asio::awaitable<Result<bool>> deliver_caption(std::optional<std::string> notice, playback::PlayerContext core,
                                                     domain::model::Settings settings, domain::model::Job job);
// Back to the queue after an interrupted caption; storage errors are dropped.
boost::asio::awaitable<void> requeue_interrupted_caption(playback::PlayerContext core, std::string job_id);

}  // namespace vurn::app::scheduler
