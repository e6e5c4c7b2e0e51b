#include "desktop/desktop_logger.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/files/local_data_home.h"
#include "platform/log/log_line.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_log.h"

namespace vurn::desktop {

void DesktopLogger::log(const platform::LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  std::string message(record.message);
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string line = platform::log_line_head(std::chrono::system_clock::now(), record.level) +
                           std::string(record.target) + ": " + message + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (log_dir_.empty() || line.size() > kDesktopLogBound) return;
  const std::string path = (std::filesystem::path(log_dir_) / std::string(kDesktopLogName)).string();
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (!error && std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size + line.size() > kDesktopLogBound) (void)platform::trim_private_log(path);
  }
  auto file = platform::open_private_log_file(path);
  if (file) (void)platform::append_private_log(*file, line);
}

Result<std::string> desktop_log_dir() {
  auto data_home = platform::local_data_home();
  if (!data_home) return fail("Log folder unavailable");
  const std::string dir =
      (std::filesystem::path(*data_home) / "com.telvaro.vurn.release.client" / "logs").string();
  if (auto made = platform::create_private_directory(dir); !made) return std::unexpected(made.error());
  return dir;
}

void init_desktop_logger() {
  auto dir = desktop_log_dir();
  if (platform::install_logger(std::make_unique<DesktopLogger>(dir ? *dir : std::string()))) {
    platform::set_max_log_level(platform::LogLevel::info);
  }
}

}  // namespace vurn::desktop
