#pragma once
// One SMS pass on a platform that lets the service read the message
// database: permission, AI readiness, the read after the stored position,
// and for each new message its claim, the sender rules, the AI
// classification and the resulting notice or code; then the new read
// position and the published status. Anything that changes under the pass
// (the source, the AI service, the permission) ends it before it acts on
// stale assumptions; the read position is stored only once every message
// of the read is settled, so an ended pass reads the same rows again.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "app/core/summary_check.h"
#include "domain/error.h"
#include "domain/model/incoming.h"
#include "domain/model/source.h"
#include "domain/sms_policy/sms_message.h"
#include "platform/sms/sms_platform.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::app::live_sms {

inline constexpr const char* kSmsPermissionCheckText = "短信权限检查失败";
inline constexpr const char* kSmsRecheckFailedText = "权限复查失败";
inline constexpr const char* kSmsReadUnfinishedText = "短信读取未完成";
inline constexpr const char* kSmsNeedsAiWaitingText =
    "读取可用，尚未配置分类 AI；开启之后的新短信等待配置，不按原文播报。";
inline constexpr const char* kSmsWatchingFreshText = "已开始等待新收到的服务短信；历史记录不会处理。";
inline constexpr const char* kSmsWatchingText = "正在只读等待新短信；不支持的格式会跳过并计数，实际转发仍需用户验收。";
inline constexpr const char* kSmsNeedsAiFreshText = "已开始等待新短信，请配置分类 AI。";
inline constexpr const char* kSmsTimeoutText = "短信分类超时";
inline constexpr const char* kSmsInvalidResultText = "短信分类结果格式或原文依据无效";
inline constexpr const char* kSmsQuotaText = "短信分类服务额度不足或请求过频";
inline constexpr const char* kSmsAuthenticationText = "短信分类服务认证失败";
inline constexpr const char* kSmsServiceUnavailableText = "短信分类服务暂不可用，请检查配置与连接";

// The core's services the SMS watcher and its passes use. Each pointer
// shares the core's ownership (an aliasing pointer), so the watcher keeps
// the core alive.
struct LiveSmsServices {
  storage::Database db;  // its clock is the core's
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;
  std::shared_ptr<core::RefreshService> refresh;
  std::shared_ptr<core::IngestDoor> ingest;
  // The core's operation lock, held while a classified message is acted on.
  std::shared_ptr<runtime::AsyncMutex> operation_lock;

  const runtime::Clock& clock() const { return *db.clock(); }
  void notify_changed() const { delivery->notify_changed(); }
  boost::asio::awaitable<core::SummaryCheck> check_summary_service_unchanged(
      std::optional<std::string> expected) const {
    return core::check_summary_service_unchanged(*settings, db, std::move(expected));
  }
};

// The reloaded source still allows acting on the message: enabled, the same
// config and epoch as the pass found, and the message not excluded.
bool sms_still_eligible(const domain::model::Source& reloaded, const domain::model::Source& found,
                        const domain::sms_policy::SmsMessage& message);

// The event of a notice: titled with the sender label and " · 服务短信",
// event id "sms:" + sha256_hex(guid), spoken as `notice_text`.
domain::model::Incoming sms_notice_event(const domain::sms_policy::SmsMessage& message, std::string notice_text,
                                         std::string output_language);

// The pass for `source` on a platform whose status is available.
boost::asio::awaitable<Result<void>> live_sms_pass(const LiveSmsServices& services, const domain::model::Source& source,
                                                   const platform::SmsPlatform& platform);

}  // namespace vurn::app::live_sms
