#pragma once
// Standard Base64 (the "+" and "/" alphabet) with "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::text {

// None unless `text` is whole quads of the alphabet, padded only at its end.
std::optional<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace vurn::domain::text
