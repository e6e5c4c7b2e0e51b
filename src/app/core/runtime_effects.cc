/*
 * Passes the calendar reset on to the feed cache and answers both camera calls with immediate
 * success, leaving the core untouched.
 */
#include "app/core/runtime_effects.h"

#include "integrations/calendar_ics/feed_fetch.h"

namespace vurn::app::core {

void reset_calendar_cache() { integrations::calendar_ics::clear_feed_cache(); }

boost::asio::awaitable<Result<void>> cancel_camera_capture(AppCore&) { co_return Result<void>{}; }

Result<void> reset_camera_selection(AppCore&) { return {}; }

}  // namespace vurn::app::core
