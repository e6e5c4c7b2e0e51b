/*
 * Carries out the switch from a mail draft to the live source, and tells whether a draft still
 * refers to a given credential. The awaitable functions move their arguments into a job and hand
 * it to the database, and the job calls the matching body function with the connection. The
 * activation body runs all its checks first, then the row writes, then the write of the source to
 * the configuration file, and commits last. Each early error return before that leaves the
 * transaction uncommitted, except for a changed source, where the work of the binding refresh is
 * committed on purpose.
 */
#include "storage/stores/mail_setup/activation.h"

#include "domain/json/record.h"
#include "storage/config/config_change.h"
#include "storage/config/config_store.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/cancel_pending.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/sources/mail_binding.h"
#include "storage/stores/sources/source_change.h"
#include "storage/stores/sources/source_revision.h"

#include <utility>
#include <variant>

namespace vurn::storage::db_mail_setup {

namespace json = domain::json;
using domain::model::Source;

namespace {

// The activation's transaction: with file configuration a change that puts
// config.toml back unless it commits, else a plain one.
class ActivationTransaction {
 public:
  // A null store selects the plain database transaction. The choice is made once here, so the
  // activation body can commit without knowing which kind it holds.
  static Result<ActivationTransaction> begin(sqlite::Connection& connection, ConfigStore* store) {
    if (store != nullptr) {
      auto change = ConfigChange::begin(connection, *store);
      if (!change) return std::unexpected(change.error());
      return ActivationTransaction(std::move(*change));
    }
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    return ActivationTransaction(std::move(*tx));
  }

  Result<void> commit() {
    return std::visit([](auto& held) { return held.commit(); }, held_);
  }

 private:
  explicit ActivationTransaction(ConfigChange change) : held_(std::move(change)) {}
  explicit ActivationTransaction(sqlite::Transaction tx) : held_(std::move(tx)) {}
  std::variant<ConfigChange, sqlite::Transaction> held_;
};

json::Value source_value(const std::optional<Source>& source) {
  return source ? json::to_value(*source) : json::Value();
}

}  // namespace

// Both fields must match in the same draft. A missing draft, or one without either field, gives
// false and not an error, because json_extract then yields NULL and the comparison does not hold.
Result<bool> mail_draft_uses_credential_body(sqlite::Connection& connection, std::string_view source_id,
                                             std::string_view credential_id, std::string_view secret_env) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND json_extract(value,'$.source.config.credential_id')=?2 AND "
      "json_extract(value,'$.source.config.secret_env')=?3)",
      draft_key(source_id), credential_id, secret_env);
}

Result<void> activate_mail_draft_body(sqlite::Connection& connection, ConfigStore* store,
                                      const MailDraftActivation& activation) {
  auto tx = ActivationTransaction::begin(connection, store);
  if (!tx) return std::unexpected(tx.error());
  // A local copy, since the activation is const while the revision is settled on the source
  // further down.
  Source source = activation.source;
  const std::string key = draft_key(source.id);
  if (activation.setup_id) {
    // The draft must still carry this setup id, and no attempt of the source may have a larger
    // sequence. With attempts 4 and 7 for one source, activating 4 is refused because 7 exists,
    // even if 7 never reached its test.
    auto current = connection.query_row<bool>(
        "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND json_extract(value,'$.setup_id')=?2) AND NOT EXISTS("
        "SELECT 1 FROM mail_setup_attempts WHERE source_id=?3 AND sequence>(SELECT sequence FROM "
        "mail_setup_attempts WHERE id=?2))",
        key, *activation.setup_id, source.id);
    if (!current) return std::unexpected(current.error());
    if (!*current) return fail(kDraftSupersededText);
  }
  // Has to come before the stored source is read, so that the comparison below sees the row as the
  // refresh left it.
  if (store != nullptr) {
    auto refreshed = db_sources::refresh_mail_bindings(connection, *store, source.id);
    if (!refreshed) return std::unexpected(refreshed.error());
  }
  auto stored = db_sources::find_source(connection, source.id);
  if (!stored) return std::unexpected(stored.error());
  // Compares the JSON forms, with an absent source as an empty value. A new source therefore
  // passes when none was expected and none is stored, while one deleted or created in the meantime
  // is refused.
  if (source_value(*stored) != source_value(activation.expected_source)) {
    // What the binding refresh wrote stays.
    if (auto committed = tx->commit(); !committed) return committed;
    return fail(kSourceChangedText);
  }
  // Must precede the statements that serialise `source`, as the row and the configuration file
  // both have to carry the revision settled here.
  auto settled = db_sources::load_source_for_update(connection, source, std::nullopt, activation.expected_revision);
  if (!settled) return std::unexpected(settled.error());
  if (store != nullptr) {
    if (auto bound = db_sources::store_mail_binding_fingerprint(connection, *store, source); !bound) return bound;
  }
  // A source that goes live disabled loses its waiting dispatches in the same transaction, so the
  // two changes take effect together or not at all.
  if (!source.enabled) {
    if (auto cancelled = db_automation::cancel_pending_automation_dispatches(connection, std::nullopt, source.id);
        !cancelled) {
      return cancelled;
    }
  }
  if (auto recorded =
          db_operations::record_operation_resource(connection, activation.operation_id, "source", source.id, "result");
      !recorded) {
    return recorded;
  }
  // Only `data` is replaced for an existing id, so its token_hash survives; a new row starts with
  // NULL there.
  auto row = connection.execute(
      "INSERT INTO sources(id,token_hash,data) VALUES(?1,NULL,?2) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
      source.id, json::to_text(source));
  if (!row) return std::unexpected(row.error());
  auto tested = connection.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)",
                                   std::string(kMailTestKeyPrefix) + source.id, activation.test_fingerprint);
  if (!tested) return std::unexpected(tested.error());
  // Removes the draft by source id, whichever attempt wrote it. With a setup id the check at the
  // start has already shown that it is this attempt's draft.
  if (auto removed = delete_meta_key(connection, source.id); !removed) return removed;
  if (activation.setup_id) {
    auto marked =
        connection.execute("UPDATE mail_setup_attempts SET state='activated' WHERE id=?1", *activation.setup_id);
    if (!marked) return std::unexpected(marked.error());
  }
  if (store != nullptr) {
    // Kept as the last step before the commit: a failing statement above never gets as far as this
    // write, and if the commit itself fails, the configuration change puts the file back.
    if (auto written = store->save_sources({source}); !written) return written;
  }
  return tx->commit();
}

boost::asio::awaitable<Result<bool>> mail_draft_uses_credential(const Database& db, std::string source_id,
                                                                std::string credential_id, std::string secret_env) {
  auto body = [source_id = std::move(source_id), credential_id = std::move(credential_id),
               secret_env = std::move(secret_env)](sqlite::Connection& connection) {
    return mail_draft_uses_credential_body(connection, source_id, credential_id, secret_env);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> activate_mail_draft(const Database& db, MailDraftActivation activation) {
  // The closure owns both the store handle and the activation, so the raw pointer and the
  // reference given to the body stay valid while the job runs.
  auto body = [store = db.config_store(), activation = std::move(activation)](sqlite::Connection& connection) {
    return activate_mail_draft_body(connection, store.get(), activation);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_setup
