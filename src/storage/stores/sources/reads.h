#pragma once
// Reading the configured sources from the `sources` table. The row functions
// run on the database thread inside the calling job; the others are one job
// each (replay-fence guarded by the job frame).

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_sources {

inline constexpr const char* kSourceNotFoundText = "来源不存在";

// Row functions.
[[nodiscard]] Result<domain::model::Source> load_source(sqlite::Connection& connection, std::string_view id);
[[nodiscard]] Result<std::vector<domain::model::Source>> load_sources(sqlite::Connection& connection);
[[nodiscard]] Result<std::optional<domain::model::Source>> load_source_by_token_hash(sqlite::Connection& connection,
                                                                                     std::string_view token_hash);
[[nodiscard]] Result<std::map<std::string, std::string>> load_source_token_hashes(sqlite::Connection& connection);

// One source by id; kSourceNotFoundText when no row has it.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Source>> get_source(const Database& db, std::string id);
// All sources in ascending id order; one row that does not parse fails all.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Source>>> list_sources(const Database& db);
// The source whose row carries exactly this hash; none is not an error.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<domain::model::Source>>> source_by_token_hash(
    const Database& db, std::string token_hash);
// The answer `source_by_token_hash` gives without the database thread:
// the kept rows' answer while no source row has changed, else none.
[[nodiscard]] std::optional<Result<std::optional<domain::model::Source>>> kept_source_by_token_hash(
    const Database& db, std::string_view token_hash);
// Source id to token hash, for every source that has one.
[[nodiscard]] boost::asio::awaitable<Result<std::map<std::string, std::string>>> source_token_hashes(
    const Database& db);

}  // namespace vurn::storage::db_sources
