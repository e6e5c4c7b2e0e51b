#pragma once
// Removing history: the hourly purge of what is older than a cutoff, and
// the user's full clear that keeps only reminders. Each is one database job
// whose statements run in one deferred transaction (all or nothing); rows
// that refer to a deleted job, event, batch or ledger row go with it through
// ON DELETE CASCADE. After the commit the job returns free pages to the file
// system; that step never turns a success into a failure.
//
//   co_await purge_expired_history(db, now_ms - retention_days * kDayMs);
//   co_await purge_all_history(db);

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "storage/database/database.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {

inline constexpr std::int64_t kDayMs = 86'400'000;
// Usage counters follow their own fixed window, not the retention setting.
inline constexpr int kUsageRetentionDays = 30;

// Times are milliseconds since the Unix epoch. `now_ms` is the clock of the
// usage counters' local day.
[[nodiscard]] boost::asio::awaitable<Result<void>> purge_expired_history(Database db, std::int64_t cutoff_ms,
                                                                         std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<void>> purge_all_history(Database db);

// The job bodies, on the database thread's connection.
[[nodiscard]] Result<void> purge_expired_rows(sqlite::Connection& connection, std::int64_t cutoff_ms,
                                              std::int64_t now_ms);
[[nodiscard]] Result<void> clear_all_history(sqlite::Connection& connection);

// Start-up step: the indexes through which the hourly purge reads only the
// rows older than its cutoff: events and agent activity by their time, and
// the mail ledger's rows with a body or analysis left to clear by theirs;
// the one through which a removed event's summary inputs go with it; and
// the list of receipts' identifiers that may have lost their job.
[[nodiscard]] Result<void> ensure_expiry_indexes(sqlite::Connection& connection);

// "PRAGMA auto_vacuum": 0 none, 1 full, 2 incremental.
[[nodiscard]] Result<std::int64_t> query_auto_vacuum(sqlite::Connection& connection);

}  // namespace vurn::storage
