#include "platform/log/log.h"

#include <atomic>

namespace vurn::platform {
namespace {

// Set once, then only read; the logger lives until the process ends.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<LogLevel> g_max_level{LogLevel::error};

}  // namespace

bool install_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  if (!logger || !g_logger.compare_exchange_strong(expected, logger.get())) return false;
  logger.release();
  return true;
}

void set_max_log_level(LogLevel level) { g_max_level.store(level); }

void log(LogLevel level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load();
  if (logger == nullptr || level > g_max_level.load() || !logger->enabled(level, target)) return;
  logger->log(LogRecord{level, target, message});
}

}  // namespace vurn::platform
