#pragma once
// Reading a mail Date header ("Sat, 26 Dec 2026 09:30:00 +0800") as an
// instant.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::domain::text {

// Milliseconds since the Unix epoch; absent for any other text and for dates
// that do not exist. The weekday and the seconds are optional; the zone is a
// numeric offset or UT, GMT, Z or one of the US zone names.
std::optional<std::int64_t> parse_rfc2822_ms(std::string_view text);

}  // namespace vurn::domain::text
