#pragma once
// Reconciles the speech parts the delivery pass prepared for a job with the
// progress the job already holds: which spoken parts are kept, where speaking
// resumes (text already spoken is never spoken again), where a welcome part
// goes, and the part budget. On the database thread; the job is read once
// and written once, outside any transaction.

#include "domain/error.h"
#include "domain/model/speech_progress.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr std::size_t kMaxSpeechParts = 64;
inline constexpr const char* kSpeechBudgetText = "语音恢复分段超过资源预算，已完成位置保留";

// What the delivery pass offers: the rendering's key, the job's text split
// into parts (keyed under that key, none a welcome), and an optional welcome.
struct SpeechOffer {
  std::string speech_key;
  std::vector<domain::model::SpeechPart> parts;
  std::int64_t welcome_token = 0;
  std::optional<std::string> welcome_text;
};

// The cache key of a part's text under a rendering key.
std::string speech_part_key(std::string_view speech_key, std::string_view text);

// The job's new progress, as saved.
[[nodiscard]] Result<domain::model::SpeechProgress> recover_speech_progress_body(sqlite::Connection& connection,
                                                                                 std::string_view job_id,
                                                                                 const SpeechOffer& offer);

[[nodiscard]] boost::asio::awaitable<Result<domain::model::SpeechProgress>> recover_speech_progress(const Database& db,
                                                                                                    std::string job_id,
                                                                                                    SpeechOffer offer);

}  // namespace vurn::storage::db_jobs
