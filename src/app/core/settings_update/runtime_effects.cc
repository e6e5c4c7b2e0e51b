/*
 * Drops the calendar feed cache by calling into the calendar integration.
 */
#include "app/core/settings_update/runtime_effects.h"

#include "integrations/calendar_ics/feed_fetch.h"

namespace vurn::app::core {

void reset_calendar_cache() { integrations::calendar_ics::clear_feed_cache(); }

}  // namespace vurn::app::core
