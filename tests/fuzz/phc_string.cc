// PHC strings: a string that parses is formatted and parsed back to the
// same hash description.

#include "fuzz_target.h"
#include "storage/stores/history/phc_string.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto phc = vurn::storage::parse_phc_string(vurn::fuzz::as_text(data, size));
  if (!phc) return 0;
  auto again = vurn::storage::parse_phc_string(vurn::storage::format_phc_string(*phc));
  require(again.has_value(), "a formatted PHC string parses");
  require(*again == *phc, "a formatted PHC string parses to the same hash");
  return 0;
}
