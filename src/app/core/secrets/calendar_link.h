#pragma once
// The calendar subscription link in force and the host the user interface
// shows of it. The stored credential VURN_CALENDAR_ICS_URL comes first; a
// blank value of it in the environment document hides the legacy link of
// the settings.

#include <optional>
#include <string>
#include <string_view>

#include "domain/model/settings.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"

namespace vurn::app::core {

struct CalendarLink {
  std::optional<std::string> link;
  bool legacy_suppressed = false;
};

// With a configuration store: its environment's value (launch environment
// first, then the document); suppressed when that value is absent or blank
// and the document holds it blank. Without a store: the secret read from
// `secrets`, never suppressed. Otherwise the settings' link when not blank
// and not suppressed.
CalendarLink calendar_link_in_force(const storage::ConfigStore* store, const storage::Environment* secrets,
                                    const domain::model::Settings& settings);

// The host of the link as a URL parser serialises it (lower-case domain,
// dotted IPv4, bracketed IPv6), without port; none for no link, a refused
// link or one without a host.
std::optional<std::string> calendar_link_host(const std::optional<std::string>& link);

}  // namespace vurn::app::core
