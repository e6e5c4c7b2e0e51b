#pragma once
// The origin that a stored key is bound to: the text trimmed of white space,
// read as a URL; only http and https URLs have one ("https://host[:port]").

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::url {

std::optional<std::string> url_origin(std::string_view text);

}  // namespace vurn::domain::url
