#pragma once
// The one way to let a database result go on purpose: a failure is logged as
// an event of its own, never dropped unseen. The log line names the step and
// the error's code; the error's text stays out of it.
//
//   discard_result("finish_reading", co_await db_content::finish_reading(db, ...));

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::storage {

inline constexpr std::string_view kDiscardedResultTarget = "vurn_desktop_lib::storage::database";
inline constexpr std::string_view kDatabaseResultDiscardedEvent = "DATABASE_RESULT_DISCARDED";

// "DATABASE_RESULT_DISCARDED; step=<step> code=<the error's code, or none>"
std::string discarded_failure_line(std::string_view step, const Error& error);
// Writes that line as a warning.
void log_discarded_failure(std::string_view step, const Error& error);

template <class T>
void discard_result(std::string_view step, const Result<T>& result) {
  if (!result) log_discarded_failure(step, result.error());
}

}  // namespace vurn::storage
