#pragma once
// ServiceLogger: the service's log file "vurn-service.log" in the folder
// "logs" of the data directory. Keeps records of level info and above whose
// target begins with "vurn_desktop_lib"; each is one line
// "[2026-12-17T19:40:53Z][INFO] message", with messages that look like they
// carry a secret replaced, long ones cut and line breaks folded. The file is
// opened privately (never through a link) and closed again for every
// record, and rotated into three older generations at 2 MiB. Writing never
// fails towards the caller: a record that the file cannot take (no
// descriptor left, a full disk) is written to standard error instead.
//
// Thread-safety: one mutex makes each record (checks, rotation, open, write,
// close) a single critical section.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/log/log.h"

namespace vurn::service {

inline constexpr std::string_view kServiceLogName = "vurn-service.log";
inline constexpr std::uint64_t kLogRotationBytes = 2097152;
inline constexpr std::string_view kOwnTargetPrefix = "vurn_desktop_lib";
inline constexpr std::string_view kRedactedMessage = "SENSITIVE_DIAGNOSTIC_REDACTED";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class ServiceLogger final : public platform::Logger {
 public:
  explicit ServiceLogger(std::string log_dir, WallClock clock = std::chrono::system_clock::now);

  bool enabled(platform::LogLevel level, std::string_view target) const override;
  void log(const platform::LogRecord& record) override;
  void flush() override {}

  // One record, with the reason it was lost.
  Result<void> write(const platform::LogRecord& record);

 private:
  Result<void> rotate_if_full();

  const std::string log_dir_;
  const WallClock clock_;
  std::mutex mutex_;
  bool file_failing_ = false;  // guarded by mutex_
};

// The message as written: redacted, or cut to 2,048 characters and folded
// onto one line.
std::string log_message_text(std::string_view message);

// "[" UTC time "][" LEVEL "] " message and a line feed.
std::string log_line(std::chrono::system_clock::time_point time, platform::LogLevel level,
                     std::string_view message);

// Creates the folder privately and installs the process's logger (maximum
// level info); "Service logger already initialized" for a second call.
Result<void> init_service_logger(std::string_view log_dir);

// The process output logs in the log folder, which the launcher fills with
// the service's own output.
inline constexpr std::array<std::string_view, 3> kProcessLogs = {"service-process.log", "service-stdout.log",
                                                                 "service-stderr.log"};

// Empties the process output logs that have grown past 2 MiB; errors are
// ignored.
void trim_process_logs(std::string_view log_dir);

}  // namespace vurn::service
