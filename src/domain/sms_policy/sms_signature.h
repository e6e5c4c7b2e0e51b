#pragma once
// The sender signature that opens an SMS text: "【name】" or "[name]", the name
// 2 to 24 characters without line breaks. Pure function; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::sms_policy {

// The signature in the text's own bracket style, or none.
std::optional<std::string> sms_signature(std::string_view text);

}  // namespace vurn::domain::sms_policy
