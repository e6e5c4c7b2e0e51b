#pragma once
// The value side of a log line's key=value fields. A value may come from
// anywhere (a file name, a source id, a mailbox name), so control bytes,
// backslashes and double quotes are written as \xNN: a value can neither
// end the record nor look like an escape.
//
//   log(LogLevel::warn, target, "MAIL_CACHE_FAILED" + log_field("source", id));

#include <string>
#include <string_view>

namespace vurn::platform {

std::string escape_log_value(std::string_view value);

// " key=value", the value escaped; the key is the caller's own constant.
std::string log_field(std::string_view key, std::string_view value);

}  // namespace vurn::platform
