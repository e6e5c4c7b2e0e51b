/*
 * Keeps the table of set-up attempts and the drafts in `meta` in step while a mail connection is
 * staged, tested and closed or discarded. Staging inserts the attempt row, publishing moves it to
 * "testing" and writes the draft, and later state changes go to the row and, if the draft still
 * names that attempt, to the draft as well. The `setup_id` inside the draft is the link between
 * the two, and `sequence` decides which attempt of a source is the newest. The body functions work
 * on a connection and return errors as values; the awaitable functions wrap them into database
 * jobs.
 */
#include "storage/stores/mail_setup/attempts.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/uuid_text.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/config/secrets.h"
#include "storage/database/database.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/mail_setup/owned_credentials.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/source_change.h"

#include <utility>

namespace vurn::storage::db_mail_setup {

namespace json = domain::json;
using domain::model::Source;

namespace {

// Null covers three cases alike: not an object, no such member, or a member that is not a string.
// The pointer refers into `object` and must not outlive it.
const std::string* text_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// Staging step 4: the managed credential's name, its id, the source and the
// variable must fit together.
Result<void> check_managed_credential(const json::Value& config, std::string_view source_id,
                                      std::string_view variable, const ManagedCredential& managed) {
  const std::string* credential_id = text_member(config, "credential_id");
  if (credential_id == nullptr) return fail(kManagedIdentityMissingText);
  const std::string prefix = std::string(source_id) + "-";
  // For source "work" the credential id has to be "work-" plus a UUID text, and the name
  // "mail:work-" plus that same UUID text. The starts_with test must stand before substr, which
  // throws when the prefix is longer than the id.
  const bool fits = managed.name == "mail:" + *credential_id && credential_id->starts_with(prefix) &&
                    domain::is_uuid_text(std::string_view(*credential_id).substr(prefix.size()));
  if (!fits) return fail(kInvalidOwnershipText);
  // The variable is derived again from the name, so a configuration cannot pair a valid credential
  // name with some other variable.
  auto key = secret_env_key(managed.name);
  if (!key || *key != variable) return fail(kInvalidOwnershipText);
  return {};
}

}  // namespace

Result<void> migrate_mail_setup_attempts(sqlite::Connection& connection) {
  // AUTOINCREMENT never hands out a sequence twice, even after rows are deleted, so a larger
  // sequence reliably means a later attempt. The unique `variable` lets one variable belong to one
  // owned credential at most.
  auto created = connection.execute_batch(
      "CREATE TABLE IF NOT EXISTS mail_setup_attempts(sequence INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL "
      "UNIQUE,source_id TEXT NOT NULL,variable TEXT NOT NULL,state TEXT NOT NULL,operation_id TEXT,created_at "
      "INTEGER NOT NULL,published INTEGER NOT NULL DEFAULT 0,discarded INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS mail_setup_source ON mail_setup_attempts(source_id,sequence);"
      "CREATE TABLE IF NOT EXISTS mail_owned_credentials(name TEXT PRIMARY KEY,variable TEXT NOT NULL UNIQUE,"
      "source_id TEXT NOT NULL,fingerprint TEXT NOT NULL,state TEXT NOT NULL,created_at INTEGER NOT NULL);");
  if (!created) return created;
  // A table just created above already has both columns and is skipped. The look-up is needed
  // because SQLite refuses to add a column that exists, which would make each later open fail.
  for (const char* column : {"published", "discarded"}) {
    auto present = connection.query_row<bool>(
        "SELECT EXISTS(SELECT 1 FROM pragma_table_info('mail_setup_attempts') WHERE name=?1)", column);
    if (!present) return std::unexpected(present.error());
    if (*present) continue;
    // A column name cannot be a bound parameter, so it is joined into the text; it comes only from
    // the fixed list above. SQLite also demands a non-null default when it adds a NOT NULL column.
    auto added = connection.execute_batch(std::string("ALTER TABLE mail_setup_attempts ADD COLUMN ") + column +
                                          " INTEGER NOT NULL DEFAULT 0");
    if (!added) return added;
  }
  return {};
}

Result<bool> set_setup_attempt_state(sqlite::Connection& connection, std::string_view id, std::string_view state) {
  auto source_id = connection.query_optional<std::string>("SELECT source_id FROM mail_setup_attempts WHERE id=?1", id);
  if (!source_id) return std::unexpected(source_id.error());
  // An unknown attempt is not an error: it owns no draft.
  if (!*source_id) return false;
  // The state condition makes closing final. An attempt already "activated" that is then reported
  // as "failed" changes no row and stays "activated".
  auto changed = connection.execute(
      "UPDATE mail_setup_attempts SET state=?2 WHERE id=?1 AND state IN ('staging','testing')", id, state);
  if (!changed) return std::unexpected(changed.error());
  const std::string key = draft_key(**source_id);
  auto owns = connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key=?1 AND json_extract(value,'$.setup_id')=?2)", key, id);
  if (!owns) return std::unexpected(owns.error());
  // Both conditions matter. If attempt B has replaced the draft of attempt A, closing A changes
  // A's row but must leave B's draft alone; and an attempt that was already closed must not alter
  // the state in its draft.
  if (*changed > 0 && *owns) {
    auto mirrored = connection.execute("UPDATE meta SET value=json_set(value,'$.state',?2) WHERE key=?1", key, state);
    if (!mirrored) return std::unexpected(mirrored.error());
  }
  return *owns;
}

// Despite its name it takes a source id and removes only that source's draft key. Having no draft
// to delete counts as success.
Result<void> delete_meta_key(sqlite::Connection& connection, std::string_view source_id) {
  auto deleted = connection.execute("DELETE FROM meta WHERE key=?1", draft_key(source_id));
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

// The revision check comes first, so a stale request fails before anything is recorded. The
// ownership rows, the attempt and the operation's resource are committed together. The password
// itself is not written here: only its fingerprint goes into the table.
Result<void> stage_mail_setup_attempt_body(sqlite::Connection& connection, ConfigStore* store,
                                           std::string_view source_id, std::string_view setup_id,
                                           const json::Value& config, const std::optional<ManagedCredential>& managed,
                                           const SetupRequest& request, std::int64_t now_ms) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto checked = db_revisions::check_configuration_revision(connection, db_revisions::kSourceRevision, source_id,
                                                            request.expected_revision);
  if (!checked) return std::unexpected(checked.error());
  const std::string* variable = text_member(config, "secret_env");
  if (variable == nullptr) return fail(kCredentialReferenceMissingText);
  // Deals with the credential of the live source before the new one is added. A source that is not
  // stored yet has none, so this step is skipped.
  if (store != nullptr) {
    auto stored = db_sources::find_source(connection, source_id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
      if (auto recorded = record_owned_mail_credential(connection, *store, **stored, now_ms); !recorded) {
        return recorded;
      }
    }
  }
  if (managed) {
    // The fit is checked even without file configuration; only the environment check and the
    // ownership row depend on the store.
    if (auto fits = check_managed_credential(config, source_id, *variable, *managed); !fits) return fits;
    if (store != nullptr) {
      const auto& env = store->environment();
      // A variable that already has an origin in the environment is refused before the ownership
      // row is inserted, so the draft cannot claim a value that was there before it.
      if (env && env->origin(*variable)) return fail(kCredentialExistsText);
      // The values are positional and must follow the column order of the table: name, variable,
      // source, fingerprint, state, time. It is a plain INSERT, so a name or variable that is
      // already recorded fails the whole staging instead of taking over the row.
      auto owned = connection.execute("INSERT INTO mail_owned_credentials VALUES(?1,?2,?3,?4,'owned',?5)",
                                      managed->name, *variable, source_id,
                                      owned_credential_fingerprint(*store, *variable, managed->secret), now_ms);
      if (!owned) return std::unexpected(owned.error());
    }
  }
  // `sequence` is left to SQLite, which makes this the newest attempt of its source, and both
  // flags start at 0. The unique `id` makes a second staging under the same setup id fail.
  auto inserted = connection.execute(
      "INSERT INTO mail_setup_attempts(id,source_id,variable,state,operation_id,created_at) "
      "VALUES(?1,?2,?3,'staging',?4,?5)",
      setup_id, source_id, *variable, request.operation_id, now_ms);
  if (!inserted) return std::unexpected(inserted.error());
  if (auto recorded =
          db_operations::record_operation_resource(connection, request.operation_id, "mail_setup", setup_id, "result");
      !recorded) {
    return recorded;
  }
  return tx->commit();
}

Result<bool> publish_mail_setup_for_test_body(sqlite::Connection& connection, const Source& source,
                                              std::string_view setup_id) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  // Looks for an attempt of the same source with a larger sequence. The answer is used only after
  // the state change below, because an outdated attempt still moves to "testing".
  auto newest = connection.query_row<bool>(
      "SELECT NOT EXISTS(SELECT 1 FROM mail_setup_attempts WHERE source_id=?1 AND sequence>(SELECT sequence FROM "
      "mail_setup_attempts WHERE id=?2))",
      source.id, setup_id);
  if (!newest) return std::unexpected(newest.error());
  auto moved = connection.execute(
      "UPDATE mail_setup_attempts SET state='testing',published=1 WHERE id=?1 AND state='staging' AND discarded=0",
      setup_id);
  if (!moved) return std::unexpected(moved.error());
  // No row matches when the attempt is unknown, discarded or already past "staging". A repeated
  // publish therefore ends here and does not write the draft a second time.
  if (*moved == 0) {
    tx->rollback();
    return false;
  }
  // The outdated attempt keeps its "testing" state and its published mark, but the draft is left
  // as it is. As "testing" is an open state, the attempt can still be closed later.
  if (!*newest) {
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return false;
  }
  // Other statements read these member names by JSON path, such as '$.setup_id', '$.state' and
  // '$.source.config.secret_env', so renaming one here means changing those queries too.
  json::Object draft{{"setup_id", json::Value(std::string(setup_id))},
                     {"source", json::to_value(source)},
                     {"state", json::Value("testing")}};
  // The key holds only the source id, so a newer attempt overwrites the draft of an older one.
  // From then on the older attempt no longer owns the draft.
  auto written = connection.execute(
      "INSERT INTO meta VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value", draft_key(source.id),
      json::to_text(json::Value(std::move(draft))));
  if (!written) return std::unexpected(written.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

Result<void> discard_mail_draft_body(sqlite::Connection& connection, std::string_view setup_id,
                                     const std::optional<std::string>& operation_id) {
  if (!domain::is_uuid_text(setup_id)) return fail(kInvalidSetupIdentityText);
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto recorded =
          db_operations::record_operation_resource(connection, operation_id, "mail_setup", setup_id, "target");
      !recorded) {
    return recorded;
  }
  // The flag outlives the draft and leaves `state` unchanged. If the discard arrives while the
  // attempt is still "staging", a later publish finds discarded=1 and writes no draft.
  auto flagged = connection.execute("UPDATE mail_setup_attempts SET discarded=1 WHERE id=?1", setup_id);
  if (!flagged) return std::unexpected(flagged.error());
  // Matches by setup id and not by source, so a draft that a newer attempt has written for the
  // same source stays. The pattern spells out kDraftKeyPrefix and must change along with it.
  auto deleted = connection.execute(
      "DELETE FROM meta WHERE key GLOB 'mail_draft:*' AND json_extract(value,'$.setup_id')=?1", setup_id);
  if (!deleted) return std::unexpected(deleted.error());
  return tx->commit();
}

Result<std::vector<json::Value>> list_mail_drafts_body(sqlite::Connection& connection) {
  auto rows = sqlite::query_texts(connection, "SELECT value FROM meta WHERE key GLOB 'mail_draft:*' ORDER BY key");
  if (!rows) return std::unexpected(rows.error());
  std::vector<json::Value> drafts;
  drafts.reserve(rows->size());
  for (const std::string& text : *rows) {
    auto value = json::parse(text);
    // One draft that does not parse fails the whole list; no partial result is returned.
    if (!value) return std::unexpected(value.error());
    drafts.push_back(std::move(*value));
  }
  return drafts;
}

boost::asio::awaitable<Result<void>> stage_mail_setup_attempt(const Database& db, std::string source_id,
                                                              std::string setup_id, json::Value config,
                                                              std::optional<ManagedCredential> managed,
                                                              SetupRequest request) {
  auto body = [store = db.config_store(), source_id = std::move(source_id), setup_id = std::move(setup_id),
               config = std::move(config), managed = std::move(managed),
               request = std::move(request)](sqlite::Connection& connection) {
    // The time is taken inside the job, so `created_at` tells when the staging ran and not when it
    // was requested.
    return stage_mail_setup_attempt_body(connection, store.get(), source_id, setup_id, config, managed, request,
                                         connection.clock().now_ms());
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> publish_mail_setup_for_test(const Database& db, Source source,
                                                                 std::string setup_id) {
  auto body = [source = std::move(source), setup_id = std::move(setup_id)](sqlite::Connection& connection) {
    return publish_mail_setup_for_test_body(connection, source, setup_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<bool>> set_mail_setup_attempt_state(const Database& db, std::string id,
                                                                  std::string state) {
  auto body = [id = std::move(id), state = std::move(state)](sqlite::Connection& connection) -> Result<bool> {
    // set_setup_attempt_state opens no transaction of its own. This one keeps the attempt row and
    // the state copied into the draft from being changed one without the other.
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return std::unexpected(tx.error());
    auto owns = set_setup_attempt_state(connection, id, state);
    if (!owns) return owns;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return owns;
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<void>> discard_mail_draft(const Database& db, std::string setup_id,
                                                        std::optional<std::string> operation_id) {
  auto body = [setup_id = std::move(setup_id), operation_id = std::move(operation_id)](sqlite::Connection& connection) {
    return discard_mail_draft_body(connection, setup_id, operation_id);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<json::Value>>> list_mail_drafts(const Database& db) {
  // A single SELECT, so the job needs no transaction to see a consistent set of drafts.
  auto body = [](sqlite::Connection& connection) { return list_mail_drafts_body(connection); };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_setup
