/*
 * Chooses one calendar link from the stored credential and the settings, and reduces a link to its
 * host for display. The credential wins whenever it holds text; the settings' link is only a
 * fallback.
 */
#include "app/core/secrets/calendar_link.h"

#include <utility>

#include "domain/content/utf8_text.h"
#include "domain/model/calendar_ics_url.h"
#include "domain/url/url.h"
#include "storage/config/secrets.h"

namespace vurn::app::core {

namespace {

constexpr std::string_view kCalendarVariable = "VURN_CALENDAR_ICS_URL";

bool blank(std::string_view text) { return domain::content::trim(text).empty(); }

}  // namespace

CalendarLink calendar_link_in_force(const storage::ConfigStore* store, const storage::Environment* secrets,
                                    const domain::model::Settings& settings) {
  CalendarLink out;
  std::optional<std::string> value;
  if (store != nullptr && store->environment()) {
    const storage::Environment& env = *store->environment();
    value = env.get(kCalendarVariable);
    const std::optional<std::string> document = env.document_value(kCalendarVariable);
    // A blank entry in the document counts as a deliberate removal and hides the settings' link.
    // An entry missing from the document does not, so the settings' link still applies.
    out.legacy_suppressed = (!value || blank(*value)) && document && blank(*document);
  } else {
    auto secret = storage::read_secret(secrets, "calendar_ics");  // an error counts as no value
    if (secret && *secret) value = std::move(**secret);
  }
  if (value && !blank(*value)) {
    out.link = std::move(*value);
  } else if (!out.legacy_suppressed && !blank(settings.calendar_ics_url)) {
    out.link = settings.calendar_ics_url;
  }
  return out;
}

std::optional<std::string> calendar_link_host(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  // The link may come straight from the environment or the settings, so it is validated here
  // again; a refused or empty result shows no host.
  auto normalised = domain::model::validate_calendar_ics_url(*link);
  if (!normalised || normalised->empty()) return std::nullopt;
  auto url = domain::url::parse_url(*normalised);
  if (!url || !url->has_host()) return std::nullopt;
  std::string host(url->host_text());
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace vurn::app::core
