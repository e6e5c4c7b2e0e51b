// Every record reader in TOML form: the text is read as TOML and the record
// from its table, through the record's JSON reader; a record it reads is
// written as JSON and read back to the same text. The first byte picks the
// record.

#include "domain/json/record.h"
#include "domain/toml/json_bridge.h"
#include "fuzz_target.h"
#include "record_types.h"
#include "storage/config/config_document.h"

namespace json = vurn::domain::json;
using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto table = vurn::storage::parse_config_toml(vurn::fuzz::as_text(data + 1, size - 1));
  if (!table) return 0;
  vurn::fuzz::with_record_type(data[0], [&]<class T>(vurn::fuzz::Tag<T>) {
    auto record = vurn::domain::toml::from_toml<T>(*table);
    if (!record) return;
    const std::string written = json::to_text(*record);
    auto again = json::from_text<T>(written);
    require(again.has_value(), "a record read from TOML reads back from JSON");
    require(json::to_text(*again) == written, "a record read from TOML reads back the same");
  });
  return 0;
}
