#pragma once
// One message opened from the history: its detail with the first page of
// its events, further events pages and pages of its original text. Pages
// name the job's revision (its `updated_at`) and are refused with a text
// beginning "CONTENT_CHANGED" once the job has changed. Each operation is
// one database job; nothing is written.

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_messages {

inline constexpr const char* kHiddenByPolicyText = "Message hidden by current policy";
inline constexpr const char* kContentChangedText = "CONTENT_CHANGED";
inline constexpr const char* kInvalidSourceCursorText = "Invalid source cursor";

struct ViewableJob {
  domain::model::Job job;  // at most 32000 characters of original text, no presentations
  std::uint64_t original_chars = 0;
  std::uint64_t presentation_count = 0;
};

// The job as the viewer sees it; an unknown or deleted job fails.
[[nodiscard]] Result<ViewableJob> load_viewable_job(sqlite::Connection& connection, std::string_view id);
// {"events", "next", "presentations"} from position `offset` of `event_ids`.
[[nodiscard]] Result<domain::json::Value> job_events_page(sqlite::Connection& connection, const domain::model::Job& job,
                                                          std::uint64_t offset);

[[nodiscard]] boost::asio::awaitable<Result<domain::json::Value>> job_detail(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<domain::json::Value>> job_page_by_source(const Database& db, std::string id,
                                                                                     std::uint64_t offset,
                                                                                     std::int64_t revision);
[[nodiscard]] boost::asio::awaitable<Result<domain::json::Value>> original_text_page(const Database& db, std::string id,
                                                                                     std::uint64_t offset,
                                                                                     std::int64_t revision);

}  // namespace vurn::storage::db_messages
