#pragma once
// The desktop program's log: records of level info and above, each one line
// "[UTC time][LEVEL] target: message" on standard output and in the private
// file "vurn-desktop.log" of the program's log folder, which is emptied
// before it would grow past 40,000 bytes. Never fails towards the caller.
// Thread-safe (one mutex per record).

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/log/log.h"

namespace vurn::desktop {

inline constexpr std::size_t kDesktopLogBound = 40000;
inline constexpr std::string_view kDesktopLogName = "vurn-desktop.log";

class DesktopLogger final : public platform::Logger {
 public:
  explicit DesktopLogger(std::string log_dir) : log_dir_(std::move(log_dir)) {}
  bool enabled(platform::LogLevel level, std::string_view) const override { return level <= platform::LogLevel::info; }
  void log(const platform::LogRecord& record) override;
  void flush() override {}

 private:
  const std::string log_dir_;  // empty: standard output only
  std::mutex mutex_;
};

// "$XDG_DATA_HOME/com.telvaro.vurn.release.client/logs", created privately.
Result<std::string> desktop_log_dir();

// Installs the logger (once per process) with the maximum level info.
void init_desktop_logger();

}  // namespace vurn::desktop
