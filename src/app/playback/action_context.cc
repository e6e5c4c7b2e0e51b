#include "app/playback/action_context.h"

#include "platform/wall_clock.h"

namespace vurn::app::playback {

ActionContext ActionContext::native() {
  return ActionContext{std::make_shared<platform::NativeSystemState>(), [] { return platform::unix_now_ms(); }};
}

bool ActionContext::session_locked() const {
  const auto state = system_state->read();
  const auto* locked = state.is_object() ? state.find("locked") : nullptr;
  return !(locked && locked->is_bool() && !locked->as_bool());
}

}  // namespace vurn::app::playback
