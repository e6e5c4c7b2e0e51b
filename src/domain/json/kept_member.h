#pragma once
// An object's text read as parse reads it, with one top-level member kept as
// the text it stands in rather than a value: what is only printed again is
// checked, not built and written anew.

#include <optional>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::domain::json {

struct KeptMember {
  Value rest;  // the value read, without the kept member
  std::optional<std::string_view> text;  // the member's text, a view into the text read
};

// A text that is not an object is read whole into `rest`. Fails as parse does.
Result<KeptMember> parse_keeping_member(std::string_view text, std::string_view key);

}  // namespace vurn::domain::json
