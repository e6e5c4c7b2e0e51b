// Every record reader, from text and from a parsed value: a record it reads
// is written and read back to the same text. The first byte picks the record.

#include <type_traits>

#include "domain/json/record.h"
#include "fuzz_target.h"
#include "record_types.h"

namespace json = vurn::domain::json;
using vurn::fuzz::require;

namespace {

template <class T>
void check_round_trip(const T& record) {
  const std::string written = json::to_text(record);
  auto again = json::from_text<T>(written);
  require(again.has_value(), "a written record reads back");
  require(json::to_text(*again) == written, "a written record reads back to the same text");
  auto from_value = json::from_value<T>(json::to_value(record));
  require(from_value.has_value(), "a record's value reads back");
  require(json::to_text(*from_value) == written, "a record's value reads back to the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = vurn::fuzz::as_text(data + 1, size - 1);
  vurn::fuzz::with_record_type(data[0], [&]<class T>(vurn::fuzz::Tag<T>) {
    if (auto record = json::from_text<T>(text)) check_round_trip(*record);
    if (auto value = json::parse(text)) {
      if (auto record = json::from_value<T>(*value)) check_round_trip(*record);
    }
    if constexpr (std::is_same_v<T, vurn::domain::model::Settings>) {
      // The settings' own reader: lenient, then canonical.
      if (auto settings = T::deserialize(text)) {
        auto again = T::deserialize(settings->serialize());
        require(again.has_value(), "serialized settings read back");
        require(*again == *settings, "serialized settings read back to the same record");
      }
    }
  });
  return 0;
}
