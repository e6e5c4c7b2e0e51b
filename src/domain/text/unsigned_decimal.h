#pragma once
// Reading stored counters and versions: an unsigned 64-bit decimal number
// written as an optional leading '+' and at least one digit, nothing else.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::domain::text {

// Absent for any other text, including one whose value does not fit.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace vurn::domain::text
