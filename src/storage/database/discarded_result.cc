#include "storage/database/discarded_result.h"

#include "platform/log.h"
#include "platform/log_field.h"

namespace vurn::storage {

std::string discarded_failure_line(std::string_view step, const Error& error) {
  return "DATABASE_RESULT_DISCARDED;" + platform::log_field("step", step) +
         platform::log_field("code", error.code().empty() ? std::string_view("none") : error.code());
}

void log_discarded_failure(std::string_view step, const Error& error) {
  platform::log(platform::LogLevel::warn, kDiscardedResultTarget, discarded_failure_line(step, error));
}

}  // namespace vurn::storage
