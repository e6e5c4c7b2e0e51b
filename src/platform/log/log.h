#pragma once
// The process's log: one logger, installed once and never removed, that
// every layer writes its records to. Before a logger is installed, and above
// the maximum level, records are dropped. Safe to call from any thread.

#include <memory>
#include <string_view>

namespace vurn::platform {

// Most severe first: a level is enabled when it is at or above the maximum.
enum class LogLevel { error, warn, info, debug, trace };

struct LogRecord {
  LogLevel level;
  std::string_view target;   // "vurn_desktop_lib::" and the module path
  std::string_view message;  // an UPPER_SNAKE event and "; " key=value fields
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  // Never fails towards the caller.
  virtual void log(const LogRecord& record) = 0;
  virtual void flush() = 0;
};

// Installs the process's only logger; false (and `logger` dropped) when one
// is installed already.
bool install_logger(std::unique_ptr<Logger> logger);
void set_max_log_level(LogLevel level);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace vurn::platform
