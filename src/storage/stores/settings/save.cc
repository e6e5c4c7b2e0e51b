/*
 * Saves the settings and their bookkeeping as one unit: the revision is checked and advanced, the
 * fingerprint and operation resource are recorded, then the settings are stored and the
 * notification stamps set. The presence of a ConfigStore decides both where the settings go and
 * what guards them, a plain transaction or a ConfigChange that also covers config.toml. The inner
 * helpers never commit; only save_settings_body does, after every step has succeeded.
 */
#include "storage/stores/settings/save.h"

#include "domain/json/text_writer.h"
#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/credentials/stored_settings_fingerprint.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/settings/effective.h"
#include "storage/stores/settings/revision.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vurn::storage::db_settings {

namespace {

constexpr const char* kUpsertMeta =
    "INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

// Steps 1 to 6 and 8: everything but storing the settings themselves.
Result<std::uint64_t> record_change(sqlite::Connection& connection, const ConfigStore* store,
                                    const SettingsSave& save) {
  // Read inside the transaction that later writes it, so the conflict check and the advance work
  // on the same value.
  auto current = read_settings_revision(connection);
  if (!current) return std::unexpected(current.error());
  // The match must be exact: with 7 stored, both 6 and 8 are refused. This comes before the first
  // write, so a conflict leaves nothing to undo.
  if (save.expected_revision && *save.expected_revision != *current) {
    return fail(db_revisions::kSettingsConflictText);
  }
  auto next = advance_settings_revision(connection, *current);
  if (!next) return std::unexpected(next.error());
  // Computed from the settings being saved, not from the stored ones, which are still the old ones
  // at this point.
  const std::string fingerprint = effective_settings_fingerprint(save.settings, store);
  if (auto stored = db_credentials::store_settings_fingerprint(connection, fingerprint); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto recorded =
          db_operations::record_operation_resource(connection, save.operation_id, "settings", "singleton", "result");
      !recorded) {
    return std::unexpected(recorded.error());
  }
  return next;
}

Result<void> stamp_notifications_enabled(sqlite::Connection& connection, std::int64_t now_ms) {
  // A clock before the epoch is clamped, so -5 is stored as "0" and the stamp is never negative.
  const std::string stamp = std::to_string(std::max<std::int64_t>(now_ms, 0));
  // Both keys get the same stamp, so the cursor starts at the very moment of enabling.
  for (const char* key : {"notification_enabled_at", "notification_cursor"}) {
    if (auto written = connection.execute(kUpsertMeta, key, stamp); !written) {
      return std::unexpected(written.error());
    }
  }
  return {};
}

// Every step of the save inside its transaction, in the order given.
Result<std::uint64_t> save_in_transaction(sqlite::Connection& connection, ConfigStore* store,
                                          const SettingsSave& save, std::int64_t now_ms) {
  // Runs before the settings are stored, so a revision conflict is found while config.toml is
  // still untouched.
  auto next = record_change(connection, store, save);
  if (!next) return next;
  if (store != nullptr) {
    // The file is written here although the stamps and the commit can still fail; the caller's
    // ConfigChange is what makes that reversible. Calling this helper with a store but under a
    // plain transaction would leave the new file beside the old revision.
    if (auto saved = store->save_settings(save.settings, save.theme_explicit); !saved) {
      return std::unexpected(saved.error());
    }
  } else if (auto written =
                 connection.execute(kUpsertMeta, "settings", domain::json::to_text(save.settings.to_json_value()));
             !written) {
    return std::unexpected(written.error());
  }
  if (save.notifications_enabled_now) {
    if (auto stamped = stamp_notifications_enabled(connection, now_ms); !stamped) {
      return std::unexpected(stamped.error());
    }
  }
  return next;
}

}  // namespace

Result<std::uint64_t> save_settings_body(sqlite::Connection& connection, ConfigStore* store,
                                         const SettingsSave& save, std::int64_t now_ms) {
  if (store == nullptr) {
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto next = save_in_transaction(connection, nullptr, save, now_ms);
    // Returning without a commit drops the transaction, which rolls back the revision and
    // fingerprint already written.
    if (!next) return next;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return next;
  }
  // The change puts config.toml back whenever the job does not commit,
  // including a failure after the file was written, so that the file and
  // the revision never disagree.
  auto change = ConfigChange::begin(connection, *store);
  if (!change) return std::unexpected(change.error());
  auto next = save_in_transaction(connection, store, save, now_ms);
  if (!next) return next;
  if (auto committed = change->commit(); !committed) return std::unexpected(committed.error());
  return next;
}

boost::asio::awaitable<Result<std::uint64_t>> save_settings(const Database& db, SettingsSave save) {
  // The job owns the settings and its handle to the store, as it runs later on the database
  // thread. The clock is read inside the job, so the stamps show when the save ran and not when it
  // was queued.
  auto body = [save = std::move(save), store = db.config_store()](sqlite::Connection& connection) {
    return save_settings_body(connection, store.get(), save, connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_settings
