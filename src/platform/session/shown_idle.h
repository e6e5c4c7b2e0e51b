#pragma once
// The idle time a request path shows (the window's presence page): the idle
// monitor's own, asked for then, where the monitor is the desktop's reader.
// The presence worker's reading is, while a watch waits, an answer of up to
// a minute ago grown by the time since, which climbs while the user types.
// A monitor that stalls holds the caller up by kShownIdleWait at most.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.h"

namespace vurn::platform {

struct ShownIdle {
  // The monitor gave the last answer: the figure below stands in place of
  // the worker's (otherwise the X server's reading, or none, stands).
  bool monitor = false;
  // Its answer; none when it gave none in time.
  std::optional<std::uint64_t> idle_ms;
};

// An answer younger than this is taken as it is.
inline constexpr std::chrono::milliseconds kShownIdleFresh{1000};
// How long after a question was asked its answer is waited for.
inline constexpr std::chrono::milliseconds kShownIdleWait{250};

// Asks the monitor (or joins the question out) and waits on `clock`, not at
// all for a question asked longer than kShownIdleWait ago.
boost::asio::awaitable<ShownIdle> shown_input_idle(const runtime::Clock& clock);

}  // namespace vurn::platform
