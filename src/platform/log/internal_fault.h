#pragma once
// The log line of an internal fault (the process-wide fault hook): where it
// happened, never what it said.

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::platform {

inline constexpr std::string_view kDiagnosticsLogTarget = "vurn_desktop_lib::app::diagnostics";
inline constexpr std::string_view kInternalFaultEvent = "INTERNAL_FAULT";

// "INTERNAL_FAULT file=<name after the last '/'> line=<n> payload=redacted";
// "unknown" when no file name can be taken.
std::string internal_fault_line(std::string_view file, std::uint32_t line);
// Writes that line as one error record.
void log_internal_fault(std::string_view file, std::uint32_t line);

}  // namespace vurn::platform
