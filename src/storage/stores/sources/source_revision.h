#pragma once
// Settling a source's configuration revision before it is written: the
// revision rises by one unless the stored row already holds the same content
// and the same token hash. Runs inside the calling job's transaction.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage::db_sources {

// Checks `expected` (when given) against the stored revision, settles the
// revision and writes it into `source.revision`; true when it rose. The
// token hash: none when the token is not being changed, the empty text when
// the source has no token, else the new hash. Writes no `sources` row.
[[nodiscard]] Result<bool> load_source_for_update(sqlite::Connection& connection, domain::model::Source& source,
                                                  const std::optional<std::string>& token_hash,
                                                  std::optional<std::uint64_t> expected);

}  // namespace vurn::storage::db_sources
