/*
 * Hashes the whole input in one call, then spells out the digest byte by byte.
 */
#include "storage/sha256_hex.h"

#include <openssl/sha.h>

namespace vurn::storage {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    // For 0xa7 the shift gives 10, 'a', and the mask gives 7, '7'.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace vurn::storage
