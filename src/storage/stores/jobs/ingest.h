#pragma once
// Event ingestion: one incoming item for one source becomes a stored event
// and a job (new, merged into a waiting one, or collected into a debounced
// batch), exactly once per idempotency key, and fires "message.received".
//
// The row-level ingest_event issues statements only, inside the caller's
// transaction, on the database thread; the caller rolls back on any error so
// that nothing is partly ingested. The Database form is the one transaction
// around it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/incoming.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kIdempotencyConflictText = "IDEMPOTENCY_CONFLICT: 相同幂等键对应不同内容";
inline constexpr const char* kContentLengthText = "VALIDATION: 文本须为 1 至 10000 字符";
inline constexpr const char* kSourceDeletedText = "来源已删除";
inline constexpr const char* kSourceDisabledText = "来源已停用";
inline constexpr const char* kMailConfigChangedText = "邮箱配置已改变，忽略旧连接结果";
inline constexpr const char* kNotificationEventsIncompleteText = "通知原始记录不完整，暂不合并";

struct IngestOutcome {
  domain::model::Job job;
  bool created = false;  // false: an earlier delivery's job
};

// `source` is the caller's copy: only its id and a mail source's config are
// used, the rest is read again. `kind` is the job kind ("event", "speak",
// "reminder", "caption_test", ...); without `idempotency_key` the item's
// event_id is the key; `merge_window_seconds` applies to sources other than
// webhook and notification sources; `operation_id` names the control
// operation the item arrives for.
[[nodiscard]] Result<IngestOutcome> ingest_event(sqlite::Connection& connection, const domain::model::Source& source,
                                                 domain::model::Incoming item, std::string_view kind,
                                                 const std::optional<std::string>& idempotency_key,
                                                 std::uint64_t merge_window_seconds,
                                                 const std::optional<std::string>& operation_id);
// As ingest_event, with `now_ms` as the one current time.
[[nodiscard]] Result<IngestOutcome> ingest_event_at(sqlite::Connection& connection, const domain::model::Source& source,
                                                    domain::model::Incoming item, std::string_view kind,
                                                    const std::optional<std::string>& idempotency_key,
                                                    std::uint64_t merge_window_seconds,
                                                    const std::optional<std::string>& operation_id,
                                                    std::int64_t now_ms);

// Rebuilds a notification job's event order and original text from its
// stored events; fails when one of them is gone.
[[nodiscard]] Result<void> notification_job_text(sqlite::Connection& connection, domain::model::Job& job);

// A write of the caller's that shares the ingest's commit: it runs after an
// ingest that succeeded (a new job or an earlier delivery's), under a
// savepoint of its own; a failure of it is rolled back to that savepoint and
// logged, and the ingest is stored and answered as without it.
using AlongsideWrite = std::function<Result<void>(sqlite::Connection&)>;

// One database job: ingest_event inside one transaction, committed on
// success together with `alongside` (none when empty).
[[nodiscard]] boost::asio::awaitable<Result<IngestOutcome>> ingest_event(const Database& db,
                                                                         domain::model::Source source,
                                                                         domain::model::Incoming item, std::string kind,
                                                                         std::optional<std::string> idempotency_key,
                                                                         std::uint64_t merge_window_seconds,
                                                                         std::optional<std::string> operation_id,
                                                                         AlongsideWrite alongside = {});

}  // namespace vurn::storage::db_jobs
