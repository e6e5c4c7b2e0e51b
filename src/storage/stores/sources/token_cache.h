#pragma once
// Keeping the token-carrying sources in the database handle's SourceCache:
// the change triggers on the sources table and the read that fills it.

#include <memory>
#include <string_view>

#include "storage/database/source_cache.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_sources {

// Database thread. Installs the cache's triggers on the connection when they
// are not there, reads every source that has a token, keeps the rows when
// they are committed ones, and answers the one whose digest is `token_hash`
// (a row that does not parse answers its error, as the plain lookup does).
// Without the triggers nothing is kept and the answer is the plain lookup's.
[[nodiscard]] SourceCache::Found lookup_and_keep(sqlite::Connection& connection,
                                                 const std::shared_ptr<SourceCache>& cache,
                                                 std::string_view token_hash);

}  // namespace vurn::storage::db_sources
