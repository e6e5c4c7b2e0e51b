/*
 * Takes the monitor's last answer while it is under a second old, and otherwise asks again and
 * waits for settled() to move away from the value noted with the question.
 */
#include "platform/session/shown_idle.h"

#include <algorithm>

#include "platform/session/mutter_idle.h"
#include "runtime/notify.h"

namespace vurn::platform {

boost::asio::awaitable<ShownIdle> shown_input_idle(const runtime::Clock& clock) {
  ShownIdle out;
  const auto last = mutter_idle::last();
  if (!last.idle_ms) co_return out;
  out.monitor = true;
  // The reader's times are the process's steady clock; the wait is on `clock`.
  const auto now = std::chrono::steady_clock::now();
  if (now - last.answered_at < kShownIdleFresh) {
    out.idle_ms = last.idle_ms;
    co_return out;
  }
  const auto question = mutter_idle::ask();
  if (!question.out) co_return out;
  // A question asked 100 ms ago leaves 150 ms; one asked 400 ms ago would leave -150 ms, raised to
  // zero.
  const auto left = std::max<std::chrono::steady_clock::duration>(kShownIdleWait - (now - question.asked), {});
  const auto deadline = clock.steady_now() + left;
  while (mutter_idle::settled() == question.settled) {
    if (!co_await mutter_idle::answered().wait_until(clock, deadline)) break;
  }
  if (mutter_idle::settled() != question.settled) out.idle_ms = mutter_idle::last().idle_ms;
  co_return out;
}

}  // namespace vurn::platform
