/*
 * Keeps one row per SMS so that a message is handled to its end once, even when the handling is
 * interrupted. A claim starts as 'claimed', stays open until an outcome is set, and can be taken
 * again while it is open. The outcome and the source's counters change in the same transaction,
 * and only the first outcome counts. A stored notice receipt stands in for an outcome that was
 * never recorded.
 */
#include "storage/stores/sms/claims.h"

#include <utility>

#include "domain/model/sms_counts.h"
#include "domain/operation/fingerprint.h"
#include "storage/database/database.h"
#include "storage/database/row_queries.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/meta/service_markers.h"

namespace vurn::storage::db_sms {

using domain::model::SmsClaimState;
using domain::model::SmsClaimStateText;
using domain::model::SmsCounts;

Result<void> migrate_sms_claims(sqlite::Connection& connection) {
  auto made = connection.execute(
      "CREATE TABLE IF NOT EXISTS sms_claims(key TEXT PRIMARY KEY,state TEXT NOT NULL,created_at INTEGER NOT NULL);");
  if (!made) return std::unexpected(made.error());
  return {};
}

Result<void> set_sms_claim_state(sqlite::Connection& connection, std::string_view key, std::string_view source_id,
                                 SmsClaimState state, const std::optional<std::string>& failure) {
  // The state condition makes a final state stick: a claim already settled as a notice matches no
  // row when a second outcome arrives.
  auto changed = connection.execute("UPDATE sms_claims SET state=?2 WHERE key=?1 AND state='claimed'", key,
                                    traits_of(state).text);
  if (!changed) return std::unexpected(changed.error());
  // Returning before the counters keeps a repeated finish from counting one message twice. An
  // unknown key ends here too, and the caller sees success in both cases.
  if (*changed == 0) return {};
  return db::update_sms_counts(connection, source_id, [&](SmsCounts& counts) {
    domain::model::add_claim_outcome(counts, state, failure);
  });
}

Result<bool> claim_sms_body(sqlite::Connection& connection, std::string_view key, std::string_view source_id,
                            std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // A known key is ignored, so its state and its first created_at survive. The select below
  // therefore sees 'claimed' both for a new row and for one left open earlier, and a final state
  // otherwise.
  auto inserted = connection.execute("INSERT OR IGNORE INTO sms_claims VALUES(?1,'claimed',?2)", key, now_ms);
  if (!inserted) return std::unexpected(inserted.error());
  auto state = connection.query_row<std::string>("SELECT state FROM sms_claims WHERE key=?1", key);
  if (!state) return std::unexpected(state.error());
  if (SmsClaimStateText(std::move(*state)) != SmsClaimState::claimed) return false;  // the transaction rolls back
  // A receipt beside an open claim means that the notice was stored but the claim was never
  // finished, for instance after a stop between the two.
  auto receipt = db::receipt_exists(connection, source_id, std::string(kSmsReceiptPrefix) + std::string(key));
  if (!receipt) return std::unexpected(receipt.error());
  if (*receipt) {
    // Settling through the shared function also adds the missed outcome to the counters, which
    // would otherwise lack this message.
    if (auto settled = set_sms_claim_state(connection, key, source_id, SmsClaimState::notice, std::nullopt); !settled) {
      return std::unexpected(settled.error());
    }
  }
  // Needed on both paths: it keeps either the new claim or the late settlement. Without it a later
  // finish would find no row to settle.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return !*receipt;
}

boost::asio::awaitable<Result<bool>> claim_sms(const Database& db, std::string key, std::string source_id) {
  auto body = [key = std::move(key), source_id = std::move(source_id)](sqlite::Connection& connection) {
    return claim_sms_body(connection, key, source_id, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> finish_sms_claim(const Database& db, std::string source_id,
                                                      std::string identity, SmsClaimState state,
                                                      std::optional<std::string> failure) {
  // The identity is hashed here, while claim_sms takes a key that is already hashed. Passing the
  // hash as the identity would hash it twice, match no row and still report success, leaving the
  // claim open.
  auto body = [key = domain::operation::sha256_hex(identity), source_id = std::move(source_id),
               state, failure = std::move(failure)](sqlite::Connection& connection) -> Result<void> {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    if (auto set = set_sms_claim_state(connection, key, source_id, state, failure); !set) return set;
    return tx->commit();
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_sms
