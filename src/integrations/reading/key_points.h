#pragma once
// One step of a job's AI reading: a group of numbered sources turned into
// validated key points. The step's answer is looked up in the job's reading
// step cache first; otherwise the caller's request function is asked once,
// with the reading kept alive by a heartbeat while it works, and a valid
// answer is cached before it is returned.
//
//   auto points = co_await reading_key_points(db, std::move(step), request);
//   if (!points) ... points.error() is the reading's error text ...

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/json/value.h"
#include "integrations/reading/point_validation.h"

namespace vurn::storage {
class Database;
}

namespace vurn::integrations::reading {

inline constexpr std::size_t kMaxStepInputBytes = 16'000;
inline constexpr const char* kStepInputTooLargeText = "单组要点超过模型预算，原始证据保留";
inline constexpr const char* kReadingReplacedText = "要点任务已更新，旧结果已停止";
inline constexpr const char* kReadingUpdatedText = "要点任务已更新";

using KeyPointsAnswer = std::expected<domain::json::Value, std::string>;
// Sends one step: the system prompt and the input document.
using KeyPointsRequest =
    std::function<boost::asio::awaitable<KeyPointsAnswer>(std::string system_prompt, domain::json::Value input)>;

struct KeyPointsStep {
  std::string job_id;
  std::string key;    // the reading key, the cache's derived key
  std::string token;  // the running attempt's
  std::uint64_t number = 0;
  domain::json::Value input;
  std::vector<ReadingSource> sources;
  std::string language;  // "en" or "zh"
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
};

// "Target language: English" for exactly "en", Chinese otherwise, then the rules.
std::string key_points_prompt(std::string_view language);

boost::asio::awaitable<PointsResult> reading_key_points(const storage::Database& db, KeyPointsStep step,
                                                        KeyPointsRequest request);

}  // namespace vurn::integrations::reading
