#pragma once
// The hash by which a source's access token is stored and looked up: the
// lower-case hex SHA-256 of the token's bytes as given, untrimmed. A token
// that is empty or only white space has none. Pure function.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage::db_sources {

std::optional<std::string> token_hash(std::string_view token);

}  // namespace vurn::storage::db_sources
