/*
 * Binds job actions to this machine's session state, queried again on each lock check, and to a
 * clock that the time callback keeps alive.
 */
#include "app/playback/action_context.h"

#include "platform/system_state.h"

namespace vurn::app::playback {

ActionContext ActionContext::native(std::shared_ptr<const runtime::Clock> clock) {
  return ActionContext{std::make_shared<platform::NativeSystemState>(),
                       [clock = std::move(clock)] { return clock->now_ms(); }, std::nullopt};
}

bool ActionContext::session_locked() const {
  return platform::state_locked(system_state->read());
}

}  // namespace vurn::app::playback
