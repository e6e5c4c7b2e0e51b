/*
 * Formats a discarded failure as one line and logs it as a warning; the error contributes only its
 * code.
 */
#include "platform/log/discarded_result.h"

#include "platform/log/log.h"
#include "platform/log/log_field.h"

namespace vurn::platform {

// The ';' needs no space after it, as log_field starts with one.
std::string discarded_failure_line(std::string_view event, std::string_view step, const Error& error) {
  return std::string(event) + ";" + log_field("step", step) +
         log_field("code", error.code().empty() ? std::string_view("none") : error.code());
}

void log_discarded_failure(std::string_view target, std::string_view event, std::string_view step, const Error& error) {
  log(LogLevel::warn, target, discarded_failure_line(event, step, error));
}

}  // namespace vurn::platform
