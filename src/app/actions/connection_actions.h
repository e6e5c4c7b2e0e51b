#pragma once
// The user actions that try the configured services from the settings
// page: test_connection (summary and speech tests, voice previews) and
// get_available_voices (the MiniMax voices of the output language).

#include "app/playback/voice_preview.h"
#include "app/router/dispatcher.h"

namespace vurn::app::actions {

// `preview` is what voice previews read of the session (tests pass their own).
void add_connection_actions(router::ActionTable& table, playback::PreviewOptions preview = {});

}  // namespace vurn::app::actions
