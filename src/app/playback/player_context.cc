/*
 * Binds each reference to the core's own member, so the context copies no service.
 */
#include "app/playback/player_context.h"

#include "app/core/app_core.h"

namespace vurn::app::playback {

PlayerContext::PlayerContext(core::AppCore& core)
    : delivery(core.delivery), audio(core.audio), settings(core.settings), db(core.db), stopping(core.stopping) {}

}  // namespace vurn::app::playback
