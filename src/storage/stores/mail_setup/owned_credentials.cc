/*
 * Tracks which mail passwords in the environment document belong to the service and removes those
 * nothing needs any more. Recording upserts a row in state 'owned' with a fingerprint of the
 * current value. Collection walks the owned rows in name order from a cursor kept in `meta`, and
 * each row it takes up stays owned or becomes 'collected' or 'external'. Both collecting entry
 * points go through the same locked step. Recording joins the caller's transaction, while
 * collection begins transactions of its own and so must be called outside one.
 */
#include "storage/stores/mail_setup/owned_credentials.h"

#include "domain/json/value.h"
#include "domain/model/credential_mode.h"
#include "domain/operation/fingerprint.h"
#include "domain/uuid_text.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_usage.h"
#include "storage/config/credential_variable.h"
#include "storage/config/environment.h"
#include "storage/config/secrets.h"
#include "storage/database/database.h"
#include "storage/sqlite/transaction.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vurn::storage::db_mail_setup {

namespace json = domain::json;
using domain::model::Source;

namespace {

struct OwnedRow {
  std::string name;
  std::string variable;
  std::string fingerprint;
};

// Null for a missing key or a value that is not a string. The pointer leads into `source.config`,
// so it holds only while the source lives unchanged.
const std::string* config_text(const Source& source, std::string_view key) {
  if (!source.config.is_object()) return nullptr;
  const json::Value* member = source.config.find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// Reads the whole batch into memory before the caller changes any of these rows. The comparison is
// strict, so the row the cursor names is not returned again, and an empty cursor starts at the
// first name. The limit in the SQL must stay equal to kCleanupBatch, because collect_step takes a
// shorter batch as the end of the table.
Result<std::vector<OwnedRow>> owned_batch(sqlite::Connection& connection, const std::string& cursor) {
  auto statement = connection.prepare(
      "SELECT name,variable,fingerprint FROM mail_owned_credentials WHERE state='owned' AND name>?1 ORDER BY name "
      "LIMIT 64");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(cursor); !bound) return std::unexpected(bound.error());
  std::vector<OwnedRow> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto row = statement->get_row<std::string, std::string, std::string>();
    if (!row) return std::unexpected(row.error());
    auto& [name, variable, fingerprint] = *row;
    rows.push_back(OwnedRow{std::move(name), std::move(variable), std::move(fingerprint)});
  }
  return rows;
}

// Leaving 'owned' hides the row from owned_batch and from the round's count. The fingerprint is
// cleared with it, so only a new recording, which writes both again, can bring the row back.
Result<void> set_row_state(sqlite::Connection& connection, const std::string& name, std::string_view state) {
  auto updated =
      connection.execute("UPDATE mail_owned_credentials SET state=?2,fingerprint='' WHERE name=?1", name, state);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<void> collect_without_removal(sqlite::Connection& connection, const std::string& name) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto set = set_row_state(connection, name, "collected"); !set) return set;
  return tx->commit();
}

// The document and the row change together: the file is written before the
// commit and undone when it fails; a failed undo marks the store.
Result<void> collect_with_removal(sqlite::Connection& connection, ConfigStore& store, Environment& env,
                                  const OwnedRow& row, const std::string& value) {
  auto tx = sqlite::Transaction::begin_final(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto set = set_row_state(connection, row.name, "collected"); !set) return set;
  auto staged = env.write_env_credential(row.variable, value, std::nullopt);
  if (!staged) return std::unexpected(staged.error());
  if (auto committed = tx->commit(); !committed) {
    if (!staged->rollback()) store.mark_out_of_sync();
    return committed;
  }
  staged->commit();
  return {};
}

// Looks at sources, drafts and open attempts. An attempt counts only while 'staging' or 'testing',
// so interrupting it gives its variable up unless a source or draft still names it. Malformed JSON
// can make the query fail, and the caller then stops instead of taking the variable as unused.
Result<bool> variable_referenced(sqlite::Connection& connection, const std::string& variable) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM sources WHERE json_extract(data,'$.config.secret_env')=?1 OR "
      "json_extract(data,'$.config.token_env')=?1) OR EXISTS(SELECT 1 FROM meta WHERE key GLOB 'mail_draft:*' AND "
      "json_extract(value,'$.source.config.secret_env')=?1) OR EXISTS(SELECT 1 FROM mail_setup_attempts WHERE "
      "variable=?1 AND state IN ('staging','testing'))",
      variable);
}

// One step: where it began and ended, what it removed and passed over.
struct StepOutcome {
  std::size_t removed = 0;
  bool from_start = false;  // the batch began at the first owned name
  bool to_end = false;      // the batch reached the last owned name
  std::vector<std::string> in_use;
};

Result<StepOutcome> collect_step(sqlite::Connection& connection, ConfigStore& store, Environment& env,
                                 const CredentialUsageRegistry::Counts& in_use) {
  auto stored_cursor = connection.query_optional<std::string>("SELECT value FROM meta WHERE key=?1", kCleanupCursorKey);
  if (!stored_cursor) return std::unexpected(stored_cursor.error());
  StepOutcome outcome;
  // A missing cursor and an empty one both mean the first name.
  outcome.from_start = stored_cursor->value_or("").empty();
  auto batch = owned_batch(connection, stored_cursor->value_or(""));
  if (!batch) return std::unexpected(batch.error());
  // Nothing is left after the cursor, so the same step wraps around. With the cursor at "mail:b"
  // and only "mail:a" owned, the first query is empty and the second returns "mail:a". An empty
  // batch that already began at the start means there are no owned rows.
  if (batch->empty() && !outcome.from_start) {
    outcome.from_start = true;
    batch = owned_batch(connection, "");
    if (!batch) return std::unexpected(batch.error());
  }
  // Exactly 64 remaining rows leave this false; the next step then finds nothing after the cursor
  // and wraps.
  outcome.to_end = batch->size() < kCleanupBatch;
  for (const OwnedRow& row : *batch) {
    // The cursor moves before the row is handled, so a row that fails every time is passed over by
    // the next step and does not block the names behind it.
    auto cursor = connection.execute(
        "INSERT INTO meta VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value", kCleanupCursorKey,
        row.name);
    if (!cursor) return std::unexpected(cursor.error());
    const auto used = in_use.find(row.variable);
    const bool busy = used != in_use.end() && used->second > 0;
    auto referenced = variable_referenced(connection, row.variable);
    if (!referenced) return std::unexpected(referenced.error());
    // Tested before `busy`, so `in_use` lists only variables that no stored record refers to.
    // Either way the row stays owned and comes up again in a later pass.
    if (*referenced) continue;
    if (busy) {
      outcome.in_use.push_back(row.variable);
      continue;
    }
    const CredentialVariable current = lookup_credential_variable(env, row.variable);
    // The value comes from the process environment and not from the document, so the row is given
    // up and nothing is removed.
    if (current.origin == kProcessEnvOrigin) {
      if (auto set = set_row_state(connection, row.name, "external"); !set) return std::unexpected(set.error());
      continue;
    }
    // There is no value left to remove; only the row is closed, and `removed` does not count it.
    if (!current.value) {
      if (auto set = collect_without_removal(connection, row.name); !set) return std::unexpected(set.error());
      continue;
    }
    // The value is no longer the one recorded, so it is left in place and the row stops being
    // owned. A changed revision key has the same effect, as it is part of the fingerprint.
    if (owned_credential_fingerprint(store, row.variable, *current.value) != row.fingerprint) {
      if (auto set = set_row_state(connection, row.name, "external"); !set) return std::unexpected(set.error());
      continue;
    }
    if (auto done = collect_with_removal(connection, store, env, row, *current.value); !done) {
      return std::unexpected(done.error());
    }
    ++outcome.removed;
  }
  return outcome;
}

// One step under the usage registry's lock.
Result<StepOutcome> locked_step(sqlite::Connection& connection, ConfigStore& store) {
  if (store.is_out_of_sync() || !store.environment()) return fail(kCleanupNeedsHealthyConfigText);
  Environment& env = *store.environment();
  Result<StepOutcome> outcome = StepOutcome{};
  // The step's own result leaves the callback through `outcome`, while `locked` tells only whether
  // the counts could be read. A round takes the lock anew for each step.
  auto locked = credential_usage_registry()->read_counts([&](const CredentialUsageRegistry::Counts& in_use) {
    outcome = collect_step(connection, store, env, in_use);
  });
  if (!locked) return std::unexpected(locked.error());
  return outcome;
}

}  // namespace

// Key, variable and value go in as separate array elements, so "A" with "BC" and "AB" with "C"
// give different input, and so does one value under two variables.
std::string owned_credential_fingerprint(const ConfigStore& store, std::string_view variable, std::string_view value) {
  json::Array parts{json::Value(store.revision_key()), json::Value(std::string(variable)),
                    json::Value(std::string(value))};
  return domain::operation::config_fingerprint(kOwnedCredentialLabel, json::Value(std::move(parts)));
}

bool credential_id_of_source(std::string_view credential_id, std::string_view source_id) {
  if (credential_id == source_id) return true;
  // For source "a1", "a1-" fails on length (3 <= 2 + 1) and "a1x7" on the missing dash; "a1-" and
  // a UUID text passes. The length test also keeps the index below in range.
  if (credential_id.size() <= source_id.size() + 1 || !credential_id.starts_with(source_id) ||
      credential_id[source_id.size()] != '-') {
    return false;
  }
  return domain::is_uuid_text(credential_id.substr(source_id.size() + 1));
}

Result<void> record_owned_mail_credential(sqlite::Connection& connection, const ConfigStore& store,
                                          const Source& source, std::int64_t now_ms) {
  if (source.kind != domain::model::SourceKind::mail) return {};
  if (domain::model::credential_mode_at(source.config, "credential_mode") == domain::model::CredentialMode::reference) {
    return {};
  }
  const std::string* given_id = config_text(source, "credential_id");
  // A missing or empty id falls back to the source's own id.
  const std::string credential_id = given_id != nullptr && !given_id->empty() ? *given_id : source.id;
  if (!credential_id_of_source(credential_id, source.id)) return {};
  const std::string name = "mail:" + credential_id;
  const std::optional<std::string> variable = secret_env_key(name);
  if (!variable) return {};
  const std::string* secret_env = config_text(source, "secret_env");
  if (secret_env == nullptr || *secret_env != *variable) return {};
  const auto& env = store.environment();
  if (!env || env->origin(*variable) != kEnvFileOrigin) return {};
  const std::optional<std::string> value = env->get(*variable);
  if (!value) return {};
  // A conflict on the name refreshes the fingerprint and returns a 'collected' or 'external' row
  // to 'owned', but keeps the row's first timestamp. If the stored variable or source differs, the
  // row stays untouched and the call still succeeds.
  auto upserted = connection.execute(
      "INSERT INTO mail_owned_credentials VALUES(?1,?2,?3,?4,'owned',?5) ON CONFLICT(name) DO UPDATE SET "
      "fingerprint=excluded.fingerprint,state='owned' WHERE mail_owned_credentials.variable=excluded.variable AND "
      "mail_owned_credentials.source_id=excluded.source_id",
      name, *variable, source.id, owned_credential_fingerprint(store, *variable, *value), now_ms);
  if (!upserted) return std::unexpected(upserted.error());
  return {};
}

Result<std::size_t> collect_mail_credentials_batch(sqlite::Connection& connection, ConfigStore& store) {
  auto step = locked_step(connection, store);
  if (!step) return std::unexpected(step.error());
  return step->removed;
}

Result<CredentialCleanup> collect_mail_credentials_round(sqlite::Connection& connection, ConfigStore& store) {
  // This count bounds the loop. With 130 owned rows, 130 / 64 + 1 gives 3 steps for one pass and 6
  // for both, so rows added meanwhile cannot keep the round going.
  auto owned =
      connection.query_row<std::int64_t>("SELECT COUNT(*) FROM mail_owned_credentials WHERE state='owned'");
  if (!owned) return std::unexpected(owned.error());
  // From the cursor to the end, then from the first name to the end.
  const std::size_t steps = 2 * (static_cast<std::size_t>(*owned) / kCleanupBatch + 1);
  CredentialCleanup round;
  bool from_start = false;
  for (std::size_t i = 0; i < steps; ++i) {
    auto step = locked_step(connection, store);
    if (!step) return std::unexpected(step.error());
    round.removed += step->removed;
    for (std::string& variable : step->in_use) {
      // A round that begins mid-table can meet the same row before and after the wrap, so names
      // are listed once.
      if (std::ranges::find(round.in_use, variable) == round.in_use.end()) round.in_use.push_back(std::move(variable));
    }
    // Sticky across steps: reaching the end counts only once some step has begun at the first
    // name, or the names before the old cursor would be skipped.
    from_start = from_start || step->from_start;
    if (from_start && step->to_end) break;
  }
  return round;
}

boost::asio::awaitable<Result<std::size_t>> collect_unused_mail_credentials(const Database& db) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return std::size_t{0};
  // The job holds its own share of the store, which keeps it alive until the job has run.
  auto body = [store = std::move(store)](sqlite::Connection& connection) {
    return collect_mail_credentials_batch(connection, *store);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<CredentialCleanup>> collect_unused_mail_credentials_round(const Database& db) {
  std::shared_ptr<ConfigStore> store = db.config_store();
  if (!store) co_return CredentialCleanup{};
  auto body = [store = std::move(store)](sqlite::Connection& connection) {
    return collect_mail_credentials_round(connection, *store);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_mail_setup
