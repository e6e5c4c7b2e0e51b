#include "storage/stores/sources/reads.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"
#include "storage/stores/sources/token_cache.h"

#include <tuple>
#include <utility>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

Result<Source> load_source(sqlite::Connection& connection, std::string_view id) {
  auto data = connection.query_optional<std::string>("SELECT data FROM sources WHERE id=?1", id);
  if (!data) return std::unexpected(data.error());
  if (!*data) return fail(kSourceNotFoundText);
  return json::from_text<Source>(**data);
}

Result<std::vector<Source>> load_sources(sqlite::Connection& connection) {
  return query_json_rows(connection, "SELECT data FROM sources ORDER BY id",
                         [](std::string_view text) { return json::from_text<Source>(text); });
}

Result<std::optional<Source>> load_source_by_token_hash(sqlite::Connection& connection,
                                                        std::string_view token_hash) {
  auto data = connection.query_optional<std::string>("SELECT data FROM sources WHERE token_hash=?1", token_hash);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::optional<Source>();
  auto source = json::from_text<Source>(**data);
  if (!source) return std::unexpected(source.error());
  return std::optional<Source>(std::move(*source));
}

Result<std::map<std::string, std::string>> load_source_token_hashes(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT id, token_hash FROM sources WHERE token_hash IS NOT NULL");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(); !bound) return std::unexpected(bound.error());
  std::map<std::string, std::string> hashes;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = statement->get<std::string>(0);
    if (!id) return std::unexpected(id.error());
    auto hash = statement->get<std::string>(1);
    if (!hash) return std::unexpected(hash.error());
    hashes.emplace(std::move(*id), std::move(*hash));
  }
  return hashes;
}

boost::asio::awaitable<Result<Source>> get_source(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) { return load_source(connection, id); };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::vector<Source>>> list_sources(const Database& db) {
  // Polled by idle workers: answered again without a query while no row changed.
  auto body = [](sqlite::Connection& connection) -> Result<Kept<std::vector<Source>>> {
    auto sources = load_sources(connection);
    if (!sources) return std::unexpected(sources.error());
    return Kept<std::vector<Source>>{std::move(*sources)};
  };
  co_return co_await db.call_kept("sources", 0, std::move(body));
}

std::optional<Result<std::optional<Source>>> kept_source_by_token_hash(const Database& db,
                                                                       std::string_view token_hash) {
  if (!db.frame_admits()) return std::nullopt;
  return db.source_cache()->find(token_hash);
}

boost::asio::awaitable<Result<std::optional<Source>>> source_by_token_hash(const Database& db,
                                                                          std::string token_hash) {
  // A token check need not wait for the database thread while the kept rows answer.
  if (auto kept = kept_source_by_token_hash(db, token_hash)) co_return std::move(*kept);
  auto body = [cache = db.source_cache(), hash = std::move(token_hash)](sqlite::Connection& connection) {
    return lookup_and_keep(connection, cache, hash);
  };
  co_return co_await db.call(std::move(body));
}

boost::asio::awaitable<Result<std::map<std::string, std::string>>> source_token_hashes(const Database& db) {
  co_return co_await db.call(&load_source_token_hashes);
}

}  // namespace vurn::storage::db_sources
