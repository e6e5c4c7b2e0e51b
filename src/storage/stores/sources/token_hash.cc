/*
 * Tests for blankness, then hashes the bytes unchanged, so a token with a trailing space gets a
 * different hash.
 */
#include "storage/stores/sources/token_hash.h"

#include "platform/utf8_scan.h"
#include "storage/config/sha256_hex.h"

namespace vurn::storage::db_sources {

std::optional<std::string> token_hash(std::string_view token) {
  if (platform::is_blank(token)) return std::nullopt;
  return sha256_hex(token);
}

}  // namespace vurn::storage::db_sources
