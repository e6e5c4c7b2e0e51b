#pragma once
// Webhook source tokens: the hash by which the local HTTP API recognises a
// source, and the hint shown to the user. A webhook source names the variable
// of its token in `config.token_env`; `config.token_mode` "reference" means
// the token lives only in that variable.

#include "domain/error.h"
#include "storage/sqlite/connection.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage::db_sources {

// Tokens shorter than this get no hint: four characters of a short token
// would give away too much of it.
inline constexpr std::size_t kTokenHintMinCharacters = 16;

inline constexpr const char* kSharedTokenVariableText =
    "Several webhook sources use this token variable; give each source its own token";
inline constexpr const char* kTokenInUseText = "This webhook token is already used by another source";

// The last four characters (Unicode scalar values) of a token of at least
// kTokenHintMinCharacters characters; none for a shorter one.
std::optional<std::string> token_hint(std::string_view token);

// kTokenInUseText when another source than `id` holds the hash, so that the
// unique column never answers with the engine's own text.
[[nodiscard]] Result<void> check_token_hash_free(sqlite::Connection& connection, std::string_view hash,
                                                 std::string_view id);

// Brings every webhook source that names `variable` up to date with its new
// token (none: the variable was removed): hash, hint and revision. Runs
// inside the caller's transaction, which decides about rows changed before a
// failure. The token hash is unique across sources, so a token that would
// belong to two sources is refused before anything is written.
[[nodiscard]] Result<void> rehash_webhook_source_token(sqlite::Connection& connection, std::string_view variable,
                                                       const std::optional<std::string>& token);

}  // namespace vurn::storage::db_sources
