#pragma once
// Mail analyses a stop cut short: ledger rows left "working" become
// "failed" and unclaimed, so that the next run picks them up again.

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

inline constexpr const char* kAnalysisInterruptedText = "上次分析中断，可重试";
// Reads the rows of a partial index only, not every mail.
inline constexpr const char* kFailInterruptedAnalysesSql =
    "UPDATE mail_ledger SET analysis_state='failed',error=?1,claimed_run=NULL WHERE analysis_state='working'";

[[nodiscard]] Result<void> fail_interrupted_analyses(sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<void>> fail_interrupted_analyses(const Database& db);

}  // namespace vurn::storage::db_mail
