#pragma once
// When a notification source changes how its messages are spoken (summaries,
// name, sender-only mode, application), its unfinished jobs are prepared
// again and their cached speech goes; turning sender-only on also cancels
// the other jobs that would still read out its notifications. Runs inside
// the transaction of the source save on the database thread.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <optional>

namespace vurn::storage::db_sources {

inline constexpr const char* kSenderOnlyCancelledReason = "通知已改为仅播报发件人，旧正文播报已取消";

// Nothing happens for a first save (no stored version), a source of another
// kind or a change that leaves the speaking settings alone.
[[nodiscard]] Result<void> refresh_pending_jobs_for_source(sqlite::Connection& connection,
                                                           const std::optional<domain::model::Source>& stored,
                                                           const domain::model::Source& next, std::int64_t now_ms);

}  // namespace vurn::storage::db_sources
