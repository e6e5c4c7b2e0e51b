#pragma once
// Effects of a settings change on other parts of the service: the calendar
// feed cache, and the camera, which this build does not have yet (those
// calls succeed without doing anything, so that the settings update already
// calls them in their place).

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"

namespace vurn::app::core {

class AppCore;

// Forgets the fetched calendar feeds, so the next pass fetches the new link.
void reset_calendar_cache();
// Ends a running camera preview or capture.
boost::asio::awaitable<Result<void>> cancel_camera_capture(AppCore& core);
// Deletes the saved camera choice.
Result<void> reset_camera_selection(AppCore& core);

}  // namespace vurn::app::core
