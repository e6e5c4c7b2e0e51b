#pragma once
// What a job action reads of the world besides the core: the session state
// (whether the computer is locked) and the clock. The service passes this
// machine's; tests pass their own. With the control operation the action
// runs for, the jobs it creates are recorded against that operation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_state.h"
#include "runtime/clock.h"

namespace vurn::app::playback {

struct ActionContext {
  std::shared_ptr<const platform::SystemState> system_state;
  std::function<std::int64_t()> now_ms;
  std::optional<std::string> operation_id;

  // This machine's session state and the wall time of `clock`.
  static ActionContext native(std::shared_ptr<const runtime::Clock> clock);
  // True unless the reading says "locked" is exactly false.
  bool session_locked() const;
};

}  // namespace vurn::app::playback
