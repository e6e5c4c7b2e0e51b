/*
 * Binds the database's event name and log target to the platform's discarded-result helpers, so
 * the returned text and the logged warning carry the same event.
 */
#include "storage/database/discarded_result.h"

#include "platform/log/discarded_result.h"

namespace vurn::storage {

std::string discarded_failure_line(std::string_view step, const Error& error) {
  return platform::discarded_failure_line(kDatabaseResultDiscardedEvent, step, error);
}

void log_discarded_failure(std::string_view step, const Error& error) {
  platform::log_discarded_failure(kDiscardedResultTarget, kDatabaseResultDiscardedEvent, step, error);
}

}  // namespace vurn::storage
