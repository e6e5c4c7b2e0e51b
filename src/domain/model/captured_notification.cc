/*
 * Turns the listener's JSON answer into notifications, keeping a failure the listener reports
 * apart from an answer that can't be read.
 */
#include "domain/model/captured_notification.h"

namespace vurn::domain::model {

Result<std::vector<CapturedNotification>> read_captured_notifications(std::string_view answer) {
  constexpr std::string_view kInvalid = "Invalid Windows notification data: ";
  auto parsed = json::parse(answer);
  if (!parsed) return fail(std::string(kInvalid) + parsed.error().message());
  // Tested before the list is read; an "error" that isn't text, such as 5, falls through and fails
  // below as invalid data.
  if (const json::Value* error = parsed->find("error"); error && error->is_string()) {
    return fail(error->as_string());
  }
  auto list = json::from_value<std::vector<CapturedNotification>>(*parsed);
  if (!list) return fail(std::string(kInvalid) + list.error().message());
  return list;
}

}  // namespace vurn::domain::model
