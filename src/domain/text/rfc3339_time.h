#pragma once
// Reading an RFC 3339 date and time with offset ("2026-12-03T15:30:00+08:00",
// "2026-12-03t07:30:00.25Z") as an instant.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::domain::text {

// Milliseconds since the Unix epoch (digits below the millisecond dropped);
// absent for any other text and for dates that do not exist.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vurn::domain::text
