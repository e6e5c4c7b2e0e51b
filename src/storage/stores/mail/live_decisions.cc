/*
 * Records one decision for each newly arrived mail and lets the caller that claimed it settle the
 * outcome. Beginning either reports the state already recorded or derives a first one from the
 * ledger row; only a first state of processing makes the caller the one that classifies. Settling
 * moves that state on and, given an analysis, stores it in the ledger and updates the mail's
 * visibility in the same transaction. Until the ledger holds a finished analysis, an open decision
 * also marks jobs built on that mail's events as pending.
 */
#include "storage/stores/mail/live_decisions.h"

#include "domain/json/record.h"
#include "domain/model/mail_analysis_state.h"
#include "domain/model/mail_message.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail/visibility.h"

#include <tuple>
#include <utility>

#include <string>

namespace vurn::storage::db_mail {

using domain::model::JobKind;

Result<void> ensure_live_mail_decisions_table(sqlite::Connection& connection) {
  return connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS live_mail_decisions(key TEXT PRIMARY KEY,state TEXT NOT NULL,created_at INTEGER "
      "NOT NULL,updated_at INTEGER NOT NULL);");
}

// An event without a mail identity joins to no decision, and a job without events gives false. An
// uncertain decision stops counting once the ledger row is done and has an analysis, even though
// its own state stays uncertain.
Result<bool> live_mail_pending_for_events(sqlite::Connection& connection, const domain::model::Job& job) {
  if (job.kind != JobKind::event && job.kind != JobKind::briefing) return false;
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM json_each(?1) ids JOIN events e ON e.id=ids.value JOIN live_mail_decisions d ON "
      "d.key=json_extract(e.data,'$.mail_identity') JOIN mail_ledger l ON l.key=d.key WHERE d.state IN "
      "('processing','uncertain') AND (l.analysis_state<>'done' OR l.analysis_json IS NULL))",
      domain::json::to_text(job.event_ids));
}

namespace {

using domain::model::Analysis;
using S = LiveDecisionState;

// The first state of a mail without a decision, from its ledger row.
LiveDecisionState first_state(const std::optional<std::string>& owner, const std::optional<std::string>& notification,
                              const std::optional<std::string>& analysis_json, const std::string& analysis_state) {
  // Without an analysis, one being worked on elsewhere gives uncertain; a mail that already has an
  // owner, a claiming run or a notification job is ordinary; only an untouched one is left to this
  // caller as processing.
  if (!analysis_json) {
    if (domain::model::MailAnalysisStateText(analysis_state) == domain::model::MailAnalysisState::working) {
      return S::uncertain;
    }
    return owner || notification ? S::ordinary : S::processing;
  }
  auto analysis = domain::json::from_text<Analysis>(*analysis_json);
  // An analysis that does not parse gives no verdict, but does not fail the claim.
  if (!analysis) return S::uncertain;
  // Tested before promotion, so a code mail that would also pass as a promotion stays a
  // verification mail.
  if (analysis->purpose && analysis->purpose->kind == domain::model::PurposeKind::verification_code) {
    return S::verification;
  }
  if (analysis->is_promotion(nullptr)) return S::promotion;
  return S::ordinary;
}

}  // namespace

// Reading and inserting share one transaction, so only one caller can be told that it claimed the
// mail.
Result<LiveDecisionClaim> begin_live_mail_decision(sqlite::Connection& connection, std::string_view key,
                                                   std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto recorded = connection.query_optional<std::string>("SELECT state FROM live_mail_decisions WHERE key=?1", key);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) {
    // Nothing was written, so the transaction simply ends. The claim is false even if the recorded
    // state is processing, since an earlier call holds it.
    tx->rollback();
    return LiveDecisionClaim{false, LiveDecisionStateText(std::move(**recorded))};
  }
  using Row = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                         std::string>;
  auto row = connection.query_row<Row>(
      "SELECT COALESCE(summary_owner,claimed_run),notification_job,analysis_json,analysis_state FROM mail_ledger "
      "WHERE key=?1",
      key);
  // A key the ledger does not know ends here with the no-rows error, and no decision is recorded.
  if (!row) return std::unexpected(row.error());
  const auto& [owner, notification, analysis_json, analysis_state] = *row;
  const LiveDecisionState state = first_state(owner, notification, analysis_json, analysis_state);
  // The values follow the table's column order; ?3 fills both created_at and updated_at.
  if (auto inserted = connection.execute("INSERT INTO live_mail_decisions VALUES(?1,?2,?3,?3)", key,
                                         live_decision_state_name(state), now_ms);
      !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  // Any other first state is final for this caller: it is recorded at once and leaves nothing to
  // classify.
  return LiveDecisionClaim{state == S::processing, state};
}

boost::asio::awaitable<Result<LiveDecisionClaim>> begin_live_mail_decision(const Database& db, std::string key) {
  auto body = [key = std::move(key)](sqlite::Connection& connection) {
    return begin_live_mail_decision(connection, key, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

Result<void> settle_live_mail_decision(sqlite::Connection& connection, std::string_view key, LiveDecisionState state,
                                       const std::optional<Analysis>& analysis, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // Only a decision still processing moves, so the first settlement stands. Matching no row is not
  // an error, and an analysis is still offered to the ledger below.
  if (auto updated = connection.execute(
          "UPDATE live_mail_decisions SET state=?2,updated_at=?3 WHERE key=?1 AND state='processing'", key,
          live_decision_state_name(state), now_ms);
      !updated) {
    return std::unexpected(updated.error());
  }
  if (analysis) {
    // Falls back to the header copy when the full message is absent. An unknown mail or a message
    // that does not parse returns before the commit.
    auto stored = connection.query_row<std::optional<std::string>>(
        "SELECT COALESCE(message_json,header_json) FROM mail_ledger WHERE key=?1", key);
    if (!stored) return std::unexpected(stored.error());
    std::optional<domain::model::MailMessage> message;
    if (*stored) {
      auto parsed = domain::json::from_text<domain::model::MailMessage>(**stored);
      if (!parsed) return std::unexpected(parsed.error());
      message = std::move(*parsed);
    }
    // Only a pending or failed row takes the analysis, so one that is working or done is not
    // overwritten. An existing summary owner is kept; 'live' fills only an empty one.
    auto changed = connection.execute(
        "UPDATE mail_ledger SET analysis_state='done',analysis_json=?2,error=NULL,summary_owner=COALESCE(summary_"
        "owner,'live') WHERE key=?1 AND analysis_state IN ('pending','failed')",
        key, domain::json::to_text(*analysis));
    if (!changed) return std::unexpected(changed.error());
    // Visibility follows the analysis only if the ledger took it; otherwise it would reflect a
    // verdict the row does not hold. With neither message nor header stored, it is set from the
    // analysis alone.
    if (*changed > 0) {
      if (auto set = set_mail_visibility(connection, key, *analysis, message ? &*message : nullptr); !set) return set;
    }
  }
  return tx->commit();
}

boost::asio::awaitable<Result<void>> settle_live_mail_decision(const Database& db, std::string key,
                                                               LiveDecisionState state,
                                                               std::optional<Analysis> analysis) {
  // The captured key and analysis belong to the body, and updated_at gets the time at which the
  // body runs.
  auto body = [key = std::move(key), state,
               analysis = std::move(analysis)](sqlite::Connection& connection) {
    return settle_live_mail_decision(connection, key, state, analysis, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail
