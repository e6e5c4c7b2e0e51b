/*
 * Turns the text a user enters as a calendar link into one that can be fetched, or into a fixed
 * error text. The text is trimmed and bounded, webcal prefixes are rewritten, and only then is the
 * result parsed and its scheme and host checked.
 */
#include "domain/model/calendar_ics_url.h"

#include <array>

#include "domain/content/control_character.h"
#include "domain/content/utf8_text.h"
#include "domain/url/url.h"

namespace vurn::domain::model {
namespace {

constexpr std::size_t kMaxBytes = 2048;

bool loopback(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

Result<std::string> validate_calendar_ics_url(std::string_view text) {
  const std::string_view trimmed = content::trim(text);
  if (trimmed.empty()) return std::string();
  // Measured in bytes after trimming: 2048 pass, 2049 fail. The later rewriting can only shorten
  // the link.
  if (trimmed.size() > kMaxBytes || content::contains_control_character(trimmed)) {
    return fail(kCalendarLinkTooLongText);
  }
  std::string link(trimmed);
  static constexpr std::array<std::string_view, 4> kPrefixes = {"webcal://", "WEBCAL://",
                                                                "webcals://", "WEBCALS://"};
  for (std::string_view prefix : kPrefixes) {
    if (link.starts_with(prefix)) {
      link = "https://" + link.substr(prefix.size());
      break;
    }
  }
  auto url = url::parse_url(link);
  if (!url) return fail(kCalendarLinkFormatText);
  if (url->scheme != "https" && !(url->scheme == "http" && loopback(url->host_text()))) {
    return fail(kCalendarLinkSchemeText);
  }
  if (!url->has_host() || url->host_text().empty()) return fail(kCalendarLinkHostText);
  return link;
}

}  // namespace vurn::domain::model
