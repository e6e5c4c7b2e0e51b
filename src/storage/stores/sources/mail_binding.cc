/*
 * Notices when the credential behind a mail source changes, although the source itself was not
 * edited. Each mail source has a fingerprint over its variable's name, origin and value; a refresh
 * computes it anew, and a difference moves the source's revision, so clients holding the old one
 * meet a conflict. The first fingerprint of a source is only recorded. A general variant does the
 * same for any kind and id, but treats a first fingerprint as a change. All writes belong to the
 * caller's transaction.
 */
#include "storage/stores/sources/mail_binding.h"

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "storage/config/config_store.h"
#include "storage/config/credential_variable.h"
#include "storage/stores/sources/data_rows.h"
#include "storage/stores/revisions/configuration_revision.h"

#include <vector>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

// An absent value becomes null, which keeps it distinct from any text in the hashed array.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Replaces the fingerprint without looking at the old one, so callers must compare first if a
// change is to move the revision.
Result<void> upsert_fingerprint(sqlite::Connection& connection, std::string_view kind, std::string_view id,
                                std::string_view fingerprint) {
  auto stored = connection.execute(
      "INSERT INTO configuration_fingerprints VALUES(?1,?2,?3) ON CONFLICT(kind,id) DO UPDATE SET "
      "fingerprint=excluded.fingerprint",
      kind, id, fingerprint);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

Result<std::optional<std::string>> stored_fingerprint(sqlite::Connection& connection, std::string_view kind,
                                                      std::string_view id) {
  return connection.query_optional<std::string>(
      "SELECT fingerprint FROM configuration_fingerprints WHERE kind=?1 AND id=?2", kind, id);
}

}  // namespace

std::string mail_binding_fingerprint(const ConfigStore& store, const Source& source,
                                     const std::optional<PendingCredential>& pending) {
  // A config that is not an object, or a secret_env that is missing or not text, does not fail;
  // the name is then left empty and is hashed like any other.
  const json::Value* secret_env = source.config.is_object() ? source.config.find("secret_env") : nullptr;
  const std::string name = secret_env != nullptr && secret_env->is_string() ? secret_env->as_string() : "";
  CredentialVariable variable;
  // A credential being written in this job takes the place of the environment's value, but only
  // for sources that name that variable. Others are looked up as usual, so their fingerprints do
  // not move.
  if (pending && pending->name == name) {
    variable = {pending->value, kEnvFileOrigin};
  } else if (store.environment()) {
    variable = lookup_credential_variable(*store.environment(), name);
  }
  // The order and number of these parts are fixed by the fingerprints already stored. Adding or
  // moving one would make each of them differ, and the next refresh would raise the revision of
  // every mail source that has one. The store's revision key is part of the hash, so the same
  // credential gives another fingerprint under another key.
  json::Array binding{json::Value(store.revision_key()), json::Value(source.id), json::Value(name),
                      variable.origin ? json::Value(*variable.origin) : json::Value(),
                      optional_text(variable.value)};
  return domain::operation::config_fingerprint(kMailBindingLabel, json::Value(std::move(binding)));
}

Result<void> store_mail_binding_fingerprint(sqlite::Connection& connection, const ConfigStore& store,
                                            const Source& source) {
  // Other kinds have no mail binding and succeed without a row. For mail the fingerprint is set
  // without moving the revision, so a refresh that follows with the same credential finds nothing
  // to do.
  if (source.kind != domain::model::SourceKind::mail) return {};
  return upsert_fingerprint(connection, kMailBindingKind, source.id, mail_binding_fingerprint(store, source));
}

Result<bool> refresh_mail_bindings(sqlite::Connection& connection, const ConfigStore& store,
                                   const std::optional<std::string>& source_id,
                                   const std::optional<PendingCredential>& pending) {
  // Without a source id ?1 is null and all mail sources are selected; with one, at most that
  // source. The rows are collected first because the loop below updates the same table.
  auto rows = data_rows(connection,
                        "SELECT data FROM sources WHERE json_extract(data,'$.kind')='mail' AND (?1 IS NULL OR id=?1)",
                        source_id);
  if (!rows) return std::unexpected(rows.error());

  bool changed = false;
  for (const std::string& data : *rows) {
    auto source = json::from_text<Source>(data);
    if (!source) return std::unexpected(source.error());
    const std::string fingerprint = mail_binding_fingerprint(store, *source, pending);
    auto stored = stored_fingerprint(connection, kMailBindingKind, source->id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored == fingerprint) continue;
    // Only a fingerprint that existed and differs counts as a change. A source seen for the first
    // time skips this block, keeps its revision and leaves the answer at false.
    if (*stored) {
      auto current =
          db_revisions::configuration_revision(connection, db_revisions::kSourceRevision, source->id);
      if (!current) return std::unexpected(current.error());
      auto next = db_revisions::store_configuration_revision(connection, db_revisions::kSourceRevision,
                                                             source->id, *current);
      if (!next) return std::unexpected(next.error());
      // The revision lives in two places, the revision store and the source's own JSON. Both are
      // written here, as otherwise a client would read the old number from the source and be
      // refused on its next change.
      source->revision = *next;
      auto written = connection.execute("UPDATE sources SET data=?2 WHERE id=?1", source->id, json::to_text(*source));
      if (!written) return std::unexpected(written.error());
      changed = true;
    }
    // Reached for first and for changed fingerprints. Storing the new one is what stops the next
    // refresh from raising the revision again for the same change.
    if (auto kept = upsert_fingerprint(connection, kMailBindingKind, source->id, fingerprint); !kept) {
      return std::unexpected(kept.error());
    }
  }
  return changed;
}

Result<std::uint64_t> update_configuration_fingerprint(sqlite::Connection& connection, std::string_view kind,
                                                       std::string_view id, std::string_view fingerprint) {
  auto current = db_revisions::configuration_revision(connection, kind, id);
  if (!current) return std::unexpected(current.error());
  auto stored = stored_fingerprint(connection, kind, id);
  if (!stored) return std::unexpected(stored.error());
  // An equal fingerprint answers the current revision and writes nothing, so repeated calls are
  // harmless to clients. A missing one falls through and moves the revision, unlike in
  // refresh_mail_bindings.
  if (*stored && **stored == fingerprint) return *current;
  auto next = db_revisions::store_configuration_revision(connection, kind, id, *current);
  if (!next) return std::unexpected(next.error());
  // The fingerprint follows the revision in the same transaction; keeping only one of the two
  // would either hide this change or report it twice.
  if (auto kept = upsert_fingerprint(connection, kind, id, fingerprint); !kept) return std::unexpected(kept.error());
  return *next;
}

}  // namespace vurn::storage::db_sources
