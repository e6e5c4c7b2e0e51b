#pragma once
// The fixed category that a failure's log line carries in place of its text
// (which may hold a server's, a store's or a user's words). Pure; any thread.

#include <string_view>

namespace vurn::domain {

// "timeout", "tls", "authentication", "permission", "storage",
// "configuration" or "redacted_error", by the first rule whose words the
// ASCII-lower-cased text contains.
std::string_view error_category(std::string_view error_text);

}  // namespace vurn::domain
