#pragma once
// CapturedLog: the test process's logger, installed on first use, keeping
// every record as "<target> <message>" (or with its level before it) for
// assertions. One per process: every test of a program that reads the log
// reads it here.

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
    lines_.push_back({record.level, std::string(record.target) + " " + std::string(record.message)});
  }
  void flush() override {}
  // The records since the last call.
  std::vector<std::string> take() { return take_lines(false); }
  // The same, each led by its level: "WARN " for a warning, "OTHER " for
  // any other.
  std::vector<std::string> take_with_levels() { return take_lines(true); }

 private:
  struct Line {
    platform::LogLevel level;
    std::string text;
  };
  std::vector<std::string> take_lines(bool levels) {
    std::vector<Line> taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::exchange(lines_, {});
    }
    std::vector<std::string> out;
    for (Line& line : taken) {
      const char* level = line.level == platform::LogLevel::warn ? "WARN " : "OTHER ";
      out.push_back(levels ? level + line.text : std::move(line.text));
    }
    return out;
  }

  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vurn::test
