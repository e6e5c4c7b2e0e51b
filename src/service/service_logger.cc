/*
 * Filters log records by level and target and appends each accepted one as a single line to a
 * private file. log calls write, which checks the path, rotates a full file, opens it and appends;
 * when any of that fails, log puts the same line on standard error instead. Both take mutex_, one
 * after the other, since it also guards the flag that remembers a failing file.
 * init_service_logger creates the folder before it hands the logger to the platform.
 */
#include "service/service_logger.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "domain/text/utf8.h"
#include "platform/files/executor_lock.h"
#include "platform/log/log_field.h"
#include "platform/log/log_line.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_log.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessageChars = 2048;
// With the current file this makes four files. The size is checked before a record is appended, so
// a file can end up past kLogRotationBytes by up to one line.
constexpr int kOlderGenerations = 3;

constexpr std::array<std::string_view, 5> kSecretMarkers = {
    "authorization:", "bearer ", "api_key=", "api-key=", "token="};

// Lowers ASCII letters only, then searches for a marker anywhere, so "Authorization: x" and
// "TOKEN=x" both match.
bool looks_secret(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view marker : kSecretMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

fs::path generation(const fs::path& dir, int n) {
  return dir / ("vurn-service." + std::to_string(n) + ".log");
}

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

ServiceLogger::ServiceLogger(std::string log_dir, WallClock clock)
    : log_dir_(std::move(log_dir)), clock_(std::move(clock)) {}

bool ServiceLogger::enabled(platform::LogLevel level, std::string_view target) const {
  return level <= platform::LogLevel::info && target.starts_with(kOwnTargetPrefix);
}

void ServiceLogger::log(const platform::LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  // write locks mutex_ itself, so it has to finish before the lock below; a std::mutex must not be
  // locked twice by one thread.
  auto written = write(record);
  std::lock_guard lock(mutex_);
  if (written) {
    file_failing_ = false;
    return;
  }
  // Standard error takes what the file cannot (no descriptor left, a full
  // disk), with the reason once each time the file starts failing.
  std::string lines;
  if (!file_failing_) {
    lines = log_line(clock_(), platform::LogLevel::warn,
                     "SERVICE_LOG_UNWRITABLE;" + platform::log_field("error", written.error().message()));
    file_failing_ = true;
  }
  lines += log_line(clock_(), record.level, log_message_text(record.message));
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

Result<void> ServiceLogger::rotate_if_full() {
  const fs::path dir(log_dir_);
  const fs::path current = dir / kServiceLogName;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(current, error);
  // A file that cannot be measured, such as one not created yet, counts as not full, so the first
  // record goes through.
  if (error || size < kLogRotationBytes) return {};
  fs::remove(generation(dir, kOlderGenerations), error);
  // Goes from oldest to newest so that no rename lands on a generation still needed: 3 is removed,
  // 2 becomes 3, 1 becomes 2, and then the current file becomes 1. Gaps are skipped.
  for (int n = kOlderGenerations - 1; n >= 1; --n) {
    if (!exists_no_follow(generation(dir, n))) continue;
    fs::rename(generation(dir, n), generation(dir, n + 1), error);
    if (error) return fail("Log rotation failed");
  }
  fs::rename(current, generation(dir, 1), error);
  if (error) return fail("Log rotation failed");
  return {};
}

Result<void> ServiceLogger::write(const platform::LogRecord& record) {
  const std::string message(record.message);
  std::lock_guard lock(mutex_);
  const fs::path current = fs::path(log_dir_) / kServiceLogName;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(current, error))) return fail("Unsafe log path");
  // Rotation renames by path: only inside a folder chain without links.
  if (exists_no_follow(log_dir_)) {
    if (auto held = platform::hold_private_ancestors(log_dir_); !held) {
      return std::unexpected(held.error());
    }
  }
  if (auto ok = rotate_if_full(); !ok) return ok;
  auto file = platform::open_private_log_file(current.string());
  if (!file) return std::unexpected(file.error());
  return platform::append_private_log(*file, log_line(clock_(), record.level, log_message_text(message)));
}

std::string log_message_text(std::string_view message) {
  // The whole message is searched before the cut, so a marker beyond the limit also redacts it.
  if (looks_secret(message)) return std::string(kRedactedMessage);
  std::string text(message.substr(0, domain::text::advance_chars(message, 0, kMaxMessageChars)));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string log_line(std::chrono::system_clock::time_point time, platform::LogLevel level,
                     std::string_view message) {
  std::string line = platform::log_line_head(time, level);
  line += message;
  line += '\n';
  return line;
}

Result<void> init_service_logger(std::string_view log_dir) {
  if (auto ok = platform::create_private_directory(log_dir); !ok) return ok;
  if (!platform::install_logger(std::make_unique<ServiceLogger>(std::string(log_dir)))) {
    return fail("Service logger already initialized");
  }
  platform::set_max_log_level(platform::LogLevel::info);
  return {};
}

void trim_process_logs(std::string_view log_dir) {
  for (std::string_view name : kProcessLogs) {
    const fs::path path = fs::path(log_dir) / name;
    std::error_code error;
    // The entry itself is examined, so links are skipped along with missing files.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) continue;
    const std::uintmax_t size = fs::file_size(path, error);
    // A file of exactly 2,097,152 bytes is left alone here, whereas rotation already starts at
    // that size.
    if (error || size <= kLogRotationBytes) continue;
    (void)platform::trim_private_log(path.string());
  }
}

}  // namespace vurn::service
