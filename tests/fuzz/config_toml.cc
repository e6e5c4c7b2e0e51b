// config.toml: a document that reads and passes its checks is written and
// read back to the same document.

#include "fuzz_target.h"
#include "storage/config/config_document.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = vurn::storage::read_config_document(vurn::fuzz::as_text(data, size));
  if (!document) return 0;
  auto written = document->to_toml();
  require(written.has_value(), "a valid document can be written");
  auto again = vurn::storage::read_config_document(*written);
  require(again.has_value(), "a written document reads back");
  require(again->to_toml() == written, "a written document reads back to the same text");
  return 0;
}
