#pragma once
// The player operations every playback path reuses: the user's player
// buttons, ending the current item for an outside reason, and forgetting one
// job in the player. Each changes DeliveryState, the audio output and the
// stored job, then wakes the delivery worker; none decides what plays next.
//
// Callers must not hold the delivery mutex (it is not re-entrant). The
// operations hold it only for in-memory changes and at most one audio call,
// which runs on the blocking pool and waits at most 5 s.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/playback/player_context.h"
#include "domain/error.h"

namespace vurn::app::playback {

inline constexpr const char* kUnknownPlayerActionText = "未知播放操作";

// "pause", "resume", "stop" or "skip" (exact names).
boost::asio::awaitable<Result<void>> run_player_action(PlayerContext core, std::string action);
// Drops the current item and puts its job back in the queue with `reason`;
// a user pause survives it. An item whose sound already played to its end
// (its completion not yet recorded) counts as heard: its part is recorded
// and its job completed once every part has been; only what is left waits.
boost::asio::awaitable<Result<void>> finish_playback(PlayerContext core, std::string reason);
// Completes a job whose every part was heard through the speaker.
boost::asio::awaitable<Result<void>> complete_heard_job(PlayerContext core, std::string job_id);
// Forgets the job as current item, caption and held job, silencing it. It
// neither writes the store nor notifies: its callers do both.
boost::asio::awaitable<Result<void>> reset_player(PlayerContext core, std::string job_id);

}  // namespace vurn::app::playback
