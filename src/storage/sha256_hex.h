#pragma once
// The SHA-256 digest of a byte string as 64 lower-case hexadecimal
// characters, high nibble first: fingerprints, token hashes, cache keys.

#include <string>
#include <string_view>

namespace vurn::storage {

std::string sha256_hex(std::string_view bytes);

}  // namespace vurn::storage
