/*
 * Trims and parses the text, then returns the URL's serialised origin for http and https; a failed
 * parse gives none.
 */
#include "domain/url/url_origin.h"

#include "domain/text/white_space.h"
#include "domain/url/url.h"

namespace vurn::domain::url {

std::optional<std::string> url_origin(std::string_view text) {
  Result<Url> url = parse_url(text::trim_white_space(text));
  // A blob URL can have an origin too, so the scheme is tested here instead of relying on origin()
  // to return none.
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return url->origin();
}

}  // namespace vurn::domain::url
