#pragma once
// The core's own texts and log target, for code that answers or logs on the
// core's behalf without needing the core itself.

#include <string_view>

namespace vurn::app::core {

inline constexpr const char* kServiceStoppingText = "Service is stopping";
inline constexpr const char* kStoppingReasonText = "后台正在停止";
inline constexpr std::string_view kCoreLogTarget = "vurn_desktop_lib::app::core";

}  // namespace vurn::app::core
