#include "app/playback/action_context.h"

#include "platform/system_state.h"
#include "platform/wall_clock.h"

namespace vurn::app::playback {

ActionContext ActionContext::native() {
  return ActionContext{std::make_shared<platform::NativeSystemState>(), [] { return platform::unix_now_ms(); },
                       std::nullopt};
}

bool ActionContext::session_locked() const {
  return platform::state_locked(system_state->read());
}

}  // namespace vurn::app::playback
