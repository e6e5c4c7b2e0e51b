/*
 * Resets the analyses left working with a single UPDATE; the awaitable overload only hands the
 * same work to the database's own call. Finding no such row is a success too.
 */
#include "storage/stores/mail/analysis_recovery.h"

#include "storage/database/database.h"

namespace vurn::storage::db_mail {

Result<void> fail_interrupted_analyses(sqlite::Connection& connection) {
  auto updated = connection.execute(kFailInterruptedAnalysesSql, std::string_view(kAnalysisInterruptedText));
  if (!updated) return std::unexpected(updated.error());
  return {};
}

boost::asio::awaitable<Result<void>> fail_interrupted_analyses(const Database& db) {
  auto body = [](sqlite::Connection& connection) { return fail_interrupted_analyses(connection); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
