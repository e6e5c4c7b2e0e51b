// security.json: a document that reads is written and read back to the same
// record.

#include "fuzz_target.h"
#include "storage/config/security_document.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto security = vurn::storage::parse_security_document(vurn::fuzz::as_text(data, size));
  if (!security) return 0;
  auto written = vurn::storage::security_to_json(*security);
  if (!written) return 0;  // text JSON cannot carry
  auto again = vurn::storage::parse_security_document(*written);
  require(again.has_value(), "a written security document reads back");
  require(*again == *security, "a written security document reads back to the same record");
  return 0;
}
