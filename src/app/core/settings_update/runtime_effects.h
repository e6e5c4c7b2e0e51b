#pragma once
// Effects of a settings change on other parts of the service: the calendar
// feed cache (the camera's are in platform/camera).

namespace vurn::app::core {

// Forgets the fetched calendar feeds, so the next pass fetches the new link.
void reset_calendar_cache();

}  // namespace vurn::app::core
