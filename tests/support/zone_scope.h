#pragma once
// ZoneScope: the process's local time zone (TZ) set for one test, and put
// back as it was when the scope ends. Not for tests that run threads which
// read the local time meanwhile.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vurn::testing {

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vurn::testing
