#include "app/core/runtime_effects.h"

namespace vurn::app::core {

void reset_calendar_cache() {}

boost::asio::awaitable<Result<void>> cancel_camera_capture(AppCore&) { co_return Result<void>{}; }

Result<void> reset_camera_selection(AppCore&) { return {}; }

}  // namespace vurn::app::core
