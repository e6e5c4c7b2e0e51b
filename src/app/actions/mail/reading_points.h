#pragma once
// The AI key points of a job's content ("reading points"): the action that
// records a pending reading under the key of everything that decides its
// result and starts the run in the background, the run itself (facts
// grouped within a byte budget, one validated AI step per group, merges
// level by level, one run working at a time in the process), and the
// request function through which every step reaches the summary service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"
#include "integrations/reading/key_points.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::runtime {
class AsyncMutex;
}
namespace vurn::app::core {
class DeliveryService;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::actions {

inline constexpr const char* kReadingStoppedByChangeText = "来源或设置已改变，旧要点结果已停止";
inline constexpr const char* kReadingTimeBudgetText = "要点整理达到本轮时间预算，成功步骤已缓存";
inline constexpr const char* kReadingLimiterClosedText = "要点服务不可用";
inline constexpr const char* kReadingSourcesMissingText = "部分原始来源已隐藏或清理，要点未完整生成；已有证据仍保留";
inline constexpr const char* kReadingItemTooLargeText = "单条依据超过本轮模型容量，原文保留";
inline constexpr const char* kReadingTooManyGroupsText = "要点超出本轮资源预算，完整证据保留；可查看原文";
inline constexpr const char* kReadingMergeLevelsText = "要点合并达到层级预算，成功步骤和完整依据已保留";
inline constexpr const char* kReadingMergeCallsText = "要点达到本轮调用预算，成功步骤保留";
inline constexpr const char* kReadingEncodeText = "要点编码失败";
inline constexpr const char* kReadingSettingsChangedText = "要点设置已改变，请重新打开要点";
inline constexpr const char* kReadingSenderOnlyStoppedText = "此应用仅播报发件人，正文整理已停止";

// The time limits of a run; the defaults are the service's.
struct KeyPointsTiming {
  std::chrono::steady_clock::duration budget = std::chrono::seconds(900);
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
  std::chrono::steady_clock::duration summary_poll = std::chrono::seconds(1);
};

// What a run is started with.
struct KeyPointsRun {
  domain::model::Job job;  // the working copy, its content's chunk_bytes set
  std::string key;
  std::string token;
  std::string language;
  std::optional<std::string> fingerprint;  // of the summary service at the start
  KeyPointsTiming timing;
};

// The core's services a run uses, each held so that the run keeps the core alive.
struct KeyPointsServices {
  storage::Database db;
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;      // the change notification
  std::shared_ptr<runtime::AsyncMutex> operation_lock;  // taken before the settings are read

  // The core's clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
};

// The lower-case SHA-256 of the compact JSON array of what decides a reading.
std::string reading_input_key(const domain::model::Job& job, const domain::model::Settings& settings,
                              std::string_view api_key_hash);
// min(max(chunk_bytes, 512) * 2, 9000): the bytes of one step's sources.
std::size_t key_points_budget(std::uint64_t chunk_bytes);

// One AI step of a run: waits while a summary attempt runs, checks the job
// and the summary service again, then asks the service with its fallback.
boost::asio::awaitable<integrations::reading::KeyPointsAnswer> key_points_ai_request(
    KeyPointsServices services, std::string job_id, std::optional<std::string> fingerprint,
    std::string token, KeyPointsTiming timing, std::string system_prompt, domain::json::Value input);

// The points of a run, or its failure text; holds the process-wide permit.
boost::asio::awaitable<integrations::reading::PointsResult> mail_key_points(KeyPointsServices services,
                                                                            const KeyPointsRun& run);
// The whole run: the points within the time budget, the re-check of the key,
// the outcome stored and published.
boost::asio::awaitable<void> mail_key_points_task(KeyPointsServices services, KeyPointsRun run);

// `prepare_reading_points` for the calling connection of `call`: null once
// the reading is pending or stands; a started run is spawned on the core's
// task registry.
boost::asio::awaitable<Result<void>> prepare_reading_points(const router::ActionCall& call, std::string job_id,
                                                            bool retry, KeyPointsTiming timing = {});

// Registers prepare_reading_points and retry_full_translation.
void add_mail_content_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
