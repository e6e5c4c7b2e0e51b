/*
 * Reads the installation's key, or makes and stores one when there is no file. A file that exists
 * but fails the checks is an error and is never replaced, because fingerprints made with the old
 * key would not match those of a new one.
 */
#include "storage/config/revision_key.h"

#include "domain/text/utf8.h"
#include "platform/private_files/private_file.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

namespace vurn::storage {

namespace {

constexpr const char* kRandomUnavailableText = "Secure random source unavailable";
// Well past the largest key: a somewhat longer file is reported as damaged,
// a much longer one by the private-file layer's bound.
constexpr std::size_t kReadBound = 4096;

Result<std::string> new_revision_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail(kRandomUnavailableText);
  constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // High half first: the byte 0xAF becomes "af", so 32 bytes give 64 digits, within the accepted
  // range.
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

}  // namespace

Result<std::string> load_revision_key(std::string_view path) {
  auto stored = platform::read_private_file_in(path, kReadBound);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    std::string& key = **stored;
    if (key.size() < kRevisionKeyMinBytes || key.size() > kRevisionKeyMaxBytes || !domain::text::is_valid_utf8(key)) {
      OPENSSL_cleanse(key.data(), key.size());
      return fail(kRevisionKeyDamagedText);
    }
    return std::move(key);
  }
  auto key = new_revision_key();
  if (!key) return key;
  // The key is handed out only once it is written; otherwise the next start would make a different
  // one.
  if (auto written = platform::write_private_file(path, *key, std::nullopt); !written) {
    return std::unexpected(written.error());
  }
  return key;
}

}  // namespace vurn::storage
