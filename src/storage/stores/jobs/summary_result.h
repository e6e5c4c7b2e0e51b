#pragma once
// Storing the result of a summary attempt: only while the job is still the
// attempt's, the summary becomes the job's text and the job is queued for
// delivery (or expires when its time has passed), and "summary.ready" is
// queued for the automations. One transaction.

#include "domain/error.h"
#include "domain/model/content_state.h"
#include "domain/model/mail_presentation.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/jobs/summary_attempts.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kBriefingNotCoveredText = "简报未覆盖全部消息，保留原消息等待重试";

struct ContentSummary {
  std::string summary;
  std::vector<std::string> summary_event_ids;
  std::vector<domain::model::MailPresentation> mail_presentations;
  std::string output_language;
  domain::model::ContentState content;
};

// The automation event key of a summary: the hexadecimal SHA-256 of the
// compact JSON array [job id, event ids, text].
std::string summary_event_key(std::string_view job_id, const std::vector<std::string>& event_ids,
                              std::string_view text);

// False when the job is no longer the claim's, or an event job's source no
// longer takes AI summaries (nothing is written).
[[nodiscard]] Result<bool> finish_summary_body(sqlite::Connection& connection, const SummaryClaim& claim,
                                               const ContentSummary& summary, std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<bool>> finish_summary(const Database& db, SummaryClaim claim,
                                                                  ContentSummary summary);

}  // namespace vurn::storage::db_jobs
