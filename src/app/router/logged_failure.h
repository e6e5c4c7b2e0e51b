#pragma once
// What the log line of a failed action may say of the failure's text. A text
// may hold outside words (a server's answer, a file name, a value from the
// request, a secret), so only the system's own fixed messages are written:
// the ones listed, by their constants, in logged_failure.cc. Pure; any thread.
//
//   log(warn, target, "ACTION_FAILED;" + ... + log_field("detail", logged_failure_detail(text)));

#include <string_view>

namespace vurn::app::router {

// The text itself when it is exactly one of the listed fixed messages,
// otherwise "redacted".
std::string_view logged_failure_detail(std::string_view text);

}  // namespace vurn::app::router
