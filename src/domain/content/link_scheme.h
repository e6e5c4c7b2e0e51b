#pragma once
// The address prefixes by which the text rules recognise a link.

#include <array>
#include <string_view>

namespace vurn::domain::content {

inline constexpr std::array<std::string_view, 3> kLinkSchemes = {"https://", "http://",
                                                                 "mailto:"};
// The web schemes alone, for lines that are nothing but an address.
inline constexpr std::array<std::string_view, 2> kWebSchemes = {"https://", "http://"};

}  // namespace vurn::domain::content
