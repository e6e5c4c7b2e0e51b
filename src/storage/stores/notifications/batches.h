#pragma once
// Notification batches: the waiting "event" jobs of one notification source
// that come from the same sender are merged into one job, summarised once
// for the whole group. The row functions run inside the caller's
// transaction on the database thread; the Database form is one job.

#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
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

namespace vurn::storage::db_notifications {

inline constexpr std::size_t kBatchMaxEvents = 20;
inline constexpr std::size_t kBatchMaxChars = 10'000;

// A group built during one rebuild; the first job is the oldest.
struct NotificationBatch {
  std::string key;  // the sender of the jobs' events
  std::vector<domain::model::Job> jobs;
};

// The newest batch of `batches` with this sender key whose first job has
// `priority` and that stays within both limits with the joining job
// (characters of original_text, 2 more per job already in it); null when
// none may take it.
NotificationBatch* find_notification_batch(std::vector<NotificationBatch>& batches, std::string_view key,
                                           std::string_view original_text,
                                           const std::vector<std::string>& event_ids, std::string_view priority);

// Start-up step: the index of the events that may store their sender, which
// a rebuild reads for a source whose titles name none.
[[nodiscard]] Result<void> ensure_sender_event_index(sqlite::Connection& connection);

// Merges the source's waiting jobs per sender; nothing for a source of
// another kind.
[[nodiscard]] Result<void> rebuild_notification_batches(sqlite::Connection& connection,
                                                        const domain::model::Source& source, std::int64_t now_ms);
// rebuild_notification_batches for every notification source, stopping at
// the first failure.
[[nodiscard]] Result<void> rebuild_all_notification_batches(sqlite::Connection& connection, std::int64_t now_ms);

// In a transaction of its own: every notification source, or the source
// `source_id` (its briefings reset, the backlog marked pending); a missing
// source fails with "Query returned no rows".
[[nodiscard]] Result<void> rebuild_notification_batches_body(sqlite::Connection& connection,
                                                             const std::optional<std::string>& source_id,
                                                             std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<void>> rebuild_notification_batches(const Database& db,
                                                                                std::optional<std::string> source_id);

}  // namespace vurn::storage::db_notifications
