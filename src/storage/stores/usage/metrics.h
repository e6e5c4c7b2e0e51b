#pragma once
// The usage counters: one row per local day, provider and kind of request
// in usage_metrics, written by one upsert per recorded request and read as
// the seven-day summary. Pruning runs with the history purge.
//
//   co_await db_usage::record_usage(db, report, clock.now_ms());
//   auto summary = co_await db_usage::usage_last_7_days(db, clock.now_ms());

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/usage.h"
#include "storage/database/database.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_usage {

inline constexpr const char* kUsageTableSql =
    "CREATE TABLE IF NOT EXISTS usage_metrics(\n"
    "day TEXT NOT NULL,\n"
    "provider TEXT NOT NULL,\n"
    "kind TEXT NOT NULL,\n"
    "requests INTEGER NOT NULL DEFAULT 0,\n"
    "input_chars INTEGER NOT NULL DEFAULT 0,\n"
    "output_chars INTEGER NOT NULL DEFAULT 0,\n"
    "tokens_in INTEGER NOT NULL DEFAULT 0,\n"
    "tokens_out INTEGER NOT NULL DEFAULT 0,\n"
    "PRIMARY KEY(day, provider, kind))";

// The start-up step.
[[nodiscard]] Result<void> ensure_usage_table(sqlite::Connection& connection);

// Counts one request of `report` on the local day of `now_ms`, under the
// provider name of the report's rule. The database's error text, or the
// stopped database's.
[[nodiscard]] boost::asio::awaitable<Result<void>> record_usage(Database db, domain::model::UsageReport report,
                                                  std::int64_t now_ms);

// The seven local days ending with the day of `now_ms`.
[[nodiscard]] Result<domain::model::UsageSummary> usage_last_7_days_body(sqlite::Connection& connection,
                                                                         std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::UsageSummary>> usage_last_7_days(Database db,
                                                                                            std::int64_t now_ms);

}  // namespace vurn::storage::db_usage
