/*
 * Builds the log line for an internal fault from a source path and line number, and logs it as an
 * error.
 */
#include "platform/log/internal_fault.h"

#include "platform/log/log.h"

namespace vurn::platform {

std::string internal_fault_line(std::string_view file, std::uint32_t line) {
  std::string_view name = file;
  // src/a/b.cc gives b.cc, while a path ending in '/' leaves nothing and becomes "unknown" below.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty()) name = "unknown";
  std::string text(kInternalFaultEvent);
  text += " file=";
  text += name;
  text += " line=";
  text += std::to_string(line);
  text += " payload=redacted";
  return text;
}

void log_internal_fault(std::string_view file, std::uint32_t line) {
  platform::log(platform::LogLevel::error, kDiagnosticsLogTarget, internal_fault_line(file, line));
}

}  // namespace vurn::platform
