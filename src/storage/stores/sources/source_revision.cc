/*
 * Settles which revision a source carries before its row is written. The expected revision is
 * checked first, then the stored content and token hash are compared with the new ones, and only a
 * difference stores a new revision. The caller must write the row itself, after this call, since
 * the revision is set on the object it passes in.
 */
#include "storage/stores/sources/source_revision.h"

#include "storage/stores/revisions/configuration_content.h"
#include "storage/stores/revisions/configuration_revision.h"

#include <tuple>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

// True when the stored row holds the same content and token hash.
Result<bool> stored_row_matches(sqlite::Connection& connection, const Source& source,
                                const std::optional<std::string>& token_hash) {
  using Row = std::tuple<std::string, std::optional<std::string>>;
  auto row = connection.query_optional<Row>("SELECT data,token_hash FROM sources WHERE id=?1", source.id);
  if (!row) return std::unexpected(row.error());
  // A source without a row counts as changed, so a first save also gets a new revision.
  if (!*row) return false;
  const auto& [data, stored_hash] = **row;
  auto stored = json::from_text<Source>(data);
  if (!stored) return std::unexpected(stored.error());
  auto before = db_revisions::configuration_content(*stored);
  if (!before) return std::unexpected(before.error());
  auto after = db_revisions::configuration_content(source);
  if (!after) return std::unexpected(after.error());
  if (*before != *after) return false;
  // Three cases: no value ignores the stored hash, the empty text matches only a row without a
  // hash, and any other text must equal the stored one.
  if (!token_hash) return true;
  if (token_hash->empty()) return !stored_hash.has_value();
  return stored_hash == *token_hash;
}

}  // namespace

Result<bool> load_source_for_update(sqlite::Connection& connection, Source& source,
                                    const std::optional<std::string>& token_hash,
                                    std::optional<std::uint64_t> expected) {
  auto current =
      db_revisions::check_configuration_revision(connection, db_revisions::kSourceRevision, source.id, expected);
  if (!current) return std::unexpected(current.error());
  auto unchanged = stored_row_matches(connection, source, token_hash);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (*unchanged) {
    // The stored revision replaces whatever the caller's object held, so an unchanged source still
    // leaves with the right number.
    source.revision = *current;
    return false;
  }
  auto next = db_revisions::store_configuration_revision(connection, db_revisions::kSourceRevision, source.id,
                                                         *current);
  if (!next) return std::unexpected(next.error());
  source.revision = *next;
  return true;
}

}  // namespace vurn::storage::db_sources
