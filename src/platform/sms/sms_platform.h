#pragma once
// The platform's side of the SMS source: whether it lets the service read
// the user's message database, and where that database is. This platform
// keeps no message database: it answers "unsupported_platform" and gives no
// path. A platform that supports the source supplies its own SmsPlatform;
// tests inject one. Calls may block; callers run them on the blocking pool.

#include <memory>
#include <optional>
#include <string>

#include "domain/json/value.h"

namespace vurn::platform {

inline constexpr const char* kSmsUnsupportedStatus = "unsupported_platform";
inline constexpr const char* kSmsUnsupportedText = "短信来源目前仅支持 macOS。";

class SmsPlatform {
 public:
  virtual ~SmsPlatform() = default;
  // {"available": boolean, "status": text, "message": text}; never fails.
  virtual domain::json::Value status() const = 0;
  // The message database file, when the platform has one.
  virtual std::optional<std::string> database_path() const = 0;
};

// This platform's answer: {"available": false, "status":
// "unsupported_platform", "message": "短信来源目前仅支持 macOS。"}.
domain::json::Value sms_platform_status();

// The SmsPlatform of this machine (shared, stateless).
std::shared_ptr<const SmsPlatform> system_sms_platform();

}  // namespace vurn::platform
