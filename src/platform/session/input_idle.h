#pragma once
// The time since the user's last keyboard or pointer input, from the X
// server's screen-saver extension on $DISPLAY, over one held connection
// (opened again after it broke or DISPLAY changed). Thread-safe.

#include <cstdint>
#include <optional>

namespace vurn::platform {

// Milliseconds since the last input; none without a display or the extension.
std::optional<std::uint64_t> input_idle_ms();

}  // namespace vurn::platform
