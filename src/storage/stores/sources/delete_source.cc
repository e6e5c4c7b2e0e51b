/*
 * Deletes a source under a revision check, in one of two ways. The database-only way raises the
 * revision, removes the rows and commits. The configured way first brings the mail binding up to
 * date, checks the revision, records the credential, and only then removes the rows and the entry
 * in config.toml. Both run as a single job, and every error return but one, the revision conflict
 * of the configured way, drops the open transaction.
 */
#include "storage/stores/sources/delete_source.h"

#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/mail_setup/owned_credentials.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/delete_rows.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/source_change.h"

#include <utility>

namespace vurn::storage::db_sources {

using db_revisions::kSourceRevision;

Result<void> delete_source_body(sqlite::Connection& connection, std::string_view id,
                                std::optional<std::uint64_t> expected, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // The revision check is part of this call, so a stale client is turned away before any row is
  // removed.
  if (auto bumped = db_revisions::bump_configuration_revision(connection, kSourceRevision, id, expected); !bumped) {
    return bumped;
  }
  if (auto removed = delete_source_rows(connection, id, now_ms); !removed) return removed;
  return tx->commit();
}

Result<void> delete_configured_source_body(sqlite::Connection& connection, ConfigStore& store, std::string_view id,
                                           std::optional<std::uint64_t> expected, std::int64_t now_ms) {
  // Takes the snapshot and opens the transaction; config.toml is put back
  // unless the change commits.
  auto change = ConfigChange::begin(connection, store);
  if (!change) return std::unexpected(change.error());
  const std::string source_id(id);
  // Must come before the check: if the credential behind the source has changed, the refresh gives
  // the source a new revision, and a client that read the earlier one is then refused instead of
  // deleting a source it has not seen in its present state.
  if (auto refreshed = refresh_mail_bindings(connection, store, source_id); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  // Checked apart from the bump below, so that at this point the refresh is the only change and
  // can be committed by itself. If the conflict surfaced only in the bump, the return there would
  // roll the refresh back as well.
  if (auto checked = db_revisions::check_configuration_revision(connection, kSourceRevision, id, expected);
      !checked) {
    // The refreshed binding stays.
    if (auto committed = change->commit(); !committed) return committed;
    // The client gets the conflict although the transaction was committed; a failed commit is
    // reported in its place.
    return std::unexpected(checked.error());
  }
  // The credential of a stored mail source becomes the service's to collect
  // once the source is gone.
  auto stored = find_source(connection, id);
  // The source has to be read before its row is deleted, because the credential record is made
  // from it. An id without a row skips this step and goes on.
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    if (auto adopted = db_mail_setup::record_owned_mail_credential(connection, store, **stored, now_ms); !adopted) {
      return adopted;
    }
  }
  if (auto bumped = db_revisions::bump_configuration_revision(connection, kSourceRevision, id, expected); !bumped) {
    return bumped;
  }
  if (auto removed = delete_source_rows(connection, id, now_ms); !removed) return removed;
  // The file comes after the last statement, so a failing statement never touches config.toml.
  // From here only the commit can fail, and the change then puts the file back.
  if (auto written = store.remove_source(id); !written) return written;
  return change->commit();
}

boost::asio::awaitable<Result<void>> delete_source(const Database& db, std::string id,
                                                   std::optional<std::uint64_t> expected) {
  auto body = [id = std::move(id), expected](sqlite::Connection& connection) {
    // The string view handed to the body points into the id the job owns, so it stays valid for
    // the whole run.
    return delete_source_body(connection, id, expected, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> delete_configured_source(const Database& db, std::string id,
                                                              std::optional<std::uint64_t> expected,
                                                              std::shared_ptr<ConfigStore> store) {
  // The job holds its own share of the store, which keeps it alive until the job has run. The
  // pointer is dereferenced without a test, so it must not be null.
  auto body = [id = std::move(id), expected, store = std::move(store)](sqlite::Connection& connection) {
    return delete_configured_source_body(connection, *store, id, expected, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_sources
