#pragma once
// The one way to let a result go on purpose: a failure is logged as an event
// of its own, never dropped unseen. The line names the step and the error's
// code; the error's text stays out of it. Database results go through
// storage::discard_result, which logs its own event.
//
//   discard_result("reset_player", co_await playback::reset_player(core, id));

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kDiscardedResultTarget = "vurn_desktop_lib::platform";
inline constexpr std::string_view kResultDiscardedEvent = "RESULT_DISCARDED";

// "<event>; step=<step> code=<the error's code, or none>"
std::string discarded_failure_line(std::string_view event, std::string_view step, const Error& error);
// Writes that line as a warning under `target`.
void log_discarded_failure(std::string_view target, std::string_view event, std::string_view step, const Error& error);

// Logs "RESULT_DISCARDED; step=<step> code=<code>" when `result` failed.
template <class T>
void discard_result(std::string_view step, const Result<T>& result) {
  if (!result) log_discarded_failure(kDiscardedResultTarget, kResultDiscardedEvent, step, result.error());
}

}  // namespace vurn::platform
