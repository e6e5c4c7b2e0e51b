/*
 * Answers for a platform without the SMS source: one shared object whose status is the fixed
 * refusal and whose path is empty.
 */
#include "platform/sms/sms_platform.h"

namespace vurn::platform {
namespace {

namespace json = domain::json;

class UnsupportedSmsPlatform final : public SmsPlatform {
 public:
  json::Value status() const override { return sms_platform_status(); }
  std::optional<std::string> database_path() const override { return std::nullopt; }
};

}  // namespace

json::Value sms_platform_status() {
  json::Object status;
  status.insert_or_assign("available", json::Value(false));
  status.insert_or_assign("status", json::Value(kSmsUnsupportedStatus));
  status.insert_or_assign("message", json::Value(kSmsUnsupportedText));
  return json::Value(std::move(status));
}

std::shared_ptr<const SmsPlatform> system_sms_platform() {
  // Made on the first call and shared by later ones; a static local is initialised once even when
  // threads race here.
  static const auto platform = std::make_shared<const UnsupportedSmsPlatform>();
  return platform;
}

}  // namespace vurn::platform
