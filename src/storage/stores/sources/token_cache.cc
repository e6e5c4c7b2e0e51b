/*
 * Fills a shared cache with the sources that have a token hash and has SQLite report when it goes
 * stale. Temporary triggers on the sources table call a registered function, which tells the cache
 * of the change. A lookup installs them if the cache is not attached to this connection, reads the
 * rows, answers from them and keeps them unless a write is pending. If installation fails, it
 * queries the database directly.
 */
#include "storage/stores/sources/token_cache.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "domain/json/record.h"
#include "storage/sqlite/engine.h"
#include "storage/stores/sources/reads.h"

namespace vurn::storage::db_sources {
namespace {

namespace json = domain::json;

constexpr const char* kChangedFunction = "vurn_token_sources_changed";
// Temporary triggers belong to this connection and leave the database file's schema alone. IF NOT
// EXISTS lets a later installation on the same connection run the batch again.
constexpr const char* kTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS vurn_token_sources_insert AFTER INSERT ON main.sources "
    "BEGIN SELECT vurn_token_sources_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS vurn_token_sources_update AFTER UPDATE ON main.sources "
    "BEGIN SELECT vurn_token_sources_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS vurn_token_sources_delete AFTER DELETE ON main.sources "
    "BEGIN SELECT vurn_token_sources_changed(); END;";

SourceCache& cache_of(void* data) { return **static_cast<std::shared_ptr<SourceCache>*>(data); }

void on_change(void* data, std::optional<std::string_view>) { cache_of(data).changed(); }

// Dropped when the function is replaced or the connection closes: from then
// on no change is reported, so nothing may be answered from the cache.
void release(void* data) {
  auto* cache = static_cast<std::shared_ptr<SourceCache>*>(data);
  (*cache)->detach();
  delete cache;
}

bool install_triggers(sqlite::Connection& connection, const std::shared_ptr<SourceCache>& cache) {
  // SQLite holds a raw pointer, so it gets its own heap copy of the shared pointer; that keeps the
  // cache alive until release deletes the copy.
  auto* copy = new std::shared_ptr<SourceCache>(cache);
  if (!sqlite::create_text_function(connection, kChangedFunction, 0, &on_change, copy, &release)) return false;
  if (!connection.execute_batch(kTriggers)) {
    cache->detach();
    return false;
  }
  // Attaching must come last: registering the function again makes SQLite release the earlier
  // copy, and that detaches the cache.
  cache->attach(connection.handle());
  return true;
}

Result<SourceCache::ByDigest> token_sources(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT token_hash, data FROM sources WHERE token_hash IS NOT NULL");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(); !bound) return std::unexpected(bound.error());
  SourceCache::ByDigest rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto hash = statement->get<std::string>(0);
    if (!hash) return std::unexpected(hash.error());
    auto data = statement->get<std::string>(1);
    if (!data) return std::unexpected(data.error());
    auto source = json::from_text<domain::model::Source>(*data);
    // A parse error is stored under its own hash, so one unreadable row fails only the lookup for
    // that token. A failed step or column read, by contrast, ends the whole read.
    SourceCache::Found found = source ? SourceCache::Found(std::optional(std::move(*source)))
                                      : SourceCache::Found(std::unexpected(source.error()));
    rows.insert_or_assign(std::move(*hash), std::move(found));
  }
  return rows;
}

}  // namespace

SourceCache::Found lookup_and_keep(sqlite::Connection& connection, const std::shared_ptr<SourceCache>& cache,
                                   std::string_view token_hash) {
  const bool reported = cache->connection() == connection.handle() || install_triggers(connection, cache);
  if (!reported) return load_source_by_token_hash(connection, token_hash);
  // Taken before the read, so that the rows are stored under the generation from which they were
  // read, not a later one.
  const std::uint64_t generation = cache->generation();
  auto rows = token_sources(connection);
  if (!rows) return std::unexpected(rows.error());
  SourceCache::Found found = std::optional<domain::model::Source>();
  // The answer is copied out first because the rows may be moved into the cache below.
  if (auto row = rows->find(token_hash); row != rows->end()) found = row->second;
  // Rows of this transaction's own pending writes may yet be rolled back.
  if (!sqlite::writing(connection)) cache->store(generation, std::move(*rows));
  return found;
}

}  // namespace vurn::storage::db_sources
