// The JSON value reader and the ordered-object reader: whatever they accept
// is written back and read again to the same value.

#include "domain/json/ordered_object.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "fuzz_target.h"

namespace json = vurn::domain::json;
using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vurn::fuzz::as_text(data, size);
  auto value = json::parse(text);
  if (value) {
    const std::string written = json::to_text(*value);
    auto again = json::parse(written);
    require(again.has_value(), "written JSON reads back");
    require(*again == *value, "written JSON reads back to the same value");
    // Compares the bytes too, since equal values alone would not show that both writes gave the
    // same text.
    require(json::to_text(*again) == written, "writing is stable");
  }
  // Reads the original text again, apart from the value above. A refusal is not checked, because
  // text such as [1] is valid JSON but no object.
  auto members = json::parse_ordered_object(text);
  if (members) {
    require(value.has_value(), "an ordered object is a JSON value");
    // The loop below looks up only the ordered members, so a member found in the value alone would
    // show up just here, as a difference in size.
    require(value->is_object() && value->as_object().size() == members->size(),
            "an ordered object has the value's members");
    for (const auto& [key, member] : *members) {
      const json::Value* same = value->find(key);
      require(same != nullptr && *same == member, "each ordered member is the value's member");
    }
  }
  return 0;
}
