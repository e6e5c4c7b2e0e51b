#pragma once
// The links and e-mail addresses of a text, found by one set of rules for an
// AI answer and for its source, so that answer checks can compare the two.

#include <set>
#include <string>
#include <string_view>

namespace vurn::domain::content {

// Each link ("http://", "https://", any letter case) and address once, as
// written in the text, in ascending byte order.
std::set<std::string> extract_links_and_addresses(std::string_view text);

}  // namespace vurn::domain::content
