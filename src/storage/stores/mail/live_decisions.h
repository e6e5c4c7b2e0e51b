#pragma once
// The live-mail decisions: which newly arrived mails are still being
// classified, so that the jobs announcing them wait. On the database thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/analysis.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/mail/live_decision_state.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_mail {

// Start-up step: creates `live_mail_decisions`.
[[nodiscard]] Result<void> ensure_live_mail_decisions_table(sqlite::Connection& connection);

// Whether one of the event or briefing job's events is a mail whose live
// classification is still "processing" or "uncertain" and whose ledger
// analysis is not done; other kinds of job answer no without a query.
[[nodiscard]] Result<bool> live_mail_pending_for_events(sqlite::Connection& connection, const domain::model::Job& job);

// The recorded decision of a mail, or the first one derived from its ledger
// row; `claimed` only for the caller that recorded "processing", which then
// classifies the mail and settles it.
struct LiveDecisionClaim {
  bool claimed = false;
  LiveDecisionStateText state;
};

[[nodiscard]] Result<LiveDecisionClaim> begin_live_mail_decision(sqlite::Connection& connection, std::string_view key,
                                                                 std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<LiveDecisionClaim>> begin_live_mail_decision(const Database& db,
                                                                                         std::string key);

// Ends "processing" with `state`; with the caller's own analysis, also
// stores it in a pending or failed ledger row and records its visibility.
[[nodiscard]] Result<void> settle_live_mail_decision(sqlite::Connection& connection, std::string_view key,
                                                     LiveDecisionState state,
                                                     const std::optional<domain::model::Analysis>& analysis,
                                                     std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<void>> settle_live_mail_decision(
    const Database& db, std::string key, LiveDecisionState state, std::optional<domain::model::Analysis> analysis);

}  // namespace vurn::storage::db_mail
