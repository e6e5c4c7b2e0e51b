#pragma once
// The head of a log file's line: "[2026-01-02T03:04:05Z][INFO] ".

#include <chrono>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace vurn::platform {

std::string_view log_level_text(LogLevel level);
std::string log_line_head(std::chrono::system_clock::time_point time, LogLevel level);

}  // namespace vurn::platform
