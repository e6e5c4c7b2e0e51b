// URLs: a URL that parses serialises to a text that parses to the same URL.

#include "domain/url/url.h"
#include "fuzz_target.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = vurn::domain::url::parse_url(vurn::fuzz::as_text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  auto again = vurn::domain::url::parse_url(href);
  require(again.has_value(), "a serialised URL parses");
  require(again->href() == href, "a serialised URL serialises the same");
  (void)url->origin();
  return 0;
}
