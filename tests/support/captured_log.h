#pragma once
// CapturedLog: the test process's logger, installed on first use, keeping
// every record as "<target> <message>" for assertions.

#include "platform/log/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vurn::test {

class CapturedLog : public platform::Logger {
 public:
  static CapturedLog& get() {
    static CapturedLog* log = [] {
      auto owned = std::make_unique<CapturedLog>();
      CapturedLog* raw = owned.get();
      platform::install_logger(std::move(owned));
      platform::set_max_log_level(platform::LogLevel::info);
      return raw;
    }();
    return *log;
  }
  bool enabled(platform::LogLevel, std::string_view) const override { return true; }
  void log(const platform::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(record.target) + " " + std::string(record.message));
  }
  void flush() override {}
  // The records since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vurn::test
