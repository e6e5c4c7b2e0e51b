#pragma once
// Version texts shared by the three programs.

#include <string_view>

namespace vurn::domain {

inline constexpr std::string_view kProduct = "VURN";
inline constexpr std::string_view kPackageVersion = "0.1.0-beta.4";
inline constexpr std::string_view kBuildId = "v0.1.0-beta.4";

}  // namespace vurn::domain
