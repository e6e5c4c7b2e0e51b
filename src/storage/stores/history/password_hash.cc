/*
 * Hashes history passwords with Argon2 and checks them against stored PHC strings. Hashing fills a
 * PhcString with fixed costs and a salt, lets compute write the hash into it and formats the
 * result. Verification parses the stored text, refuses parameters outside the bounds through
 * runnable, then recomputes with the stored variant, version, cost and salt and compares. Both
 * directions share compute, and no state is kept between calls.
 */
#include "storage/stores/history/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "storage/stores/history/phc_string.h"

namespace vurn::storage {
namespace {

constexpr std::string_view kCannotSave = "无法保存密码";

// Costs for new hashes only. Verification takes them from the stored string, so older hashes still
// verify after a change here while they stay within the bounds below.
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kHashBytes = 32;

// Bounds of what verification runs. Beyond these a stored hash is damaged:
// running it would cost every unlock attempt that much memory or time.
constexpr std::uint32_t kMaxMemoryKib = 256 * 1024;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 8;
constexpr std::size_t kMinHashBytes = 10;
constexpr std::size_t kMaxHashBytes = 64;

argon2_type library_type(Argon2Variant variant) {
  switch (variant) {
    case Argon2Variant::argon2d: return Argon2_d;
    case Argon2Variant::argon2i: return Argon2_i;
    case Argon2Variant::argon2id: return Argon2_id;
  }
  return Argon2_id;
}

bool runnable(const PhcString& phc) {
  if (phc.version != ARGON2_VERSION_10 && phc.version != ARGON2_VERSION_13) return false;
  if (phc.lanes < ARGON2_MIN_LANES || phc.lanes > kMaxLanes) return false;
  if (phc.passes < ARGON2_MIN_TIME || phc.passes > kMaxPasses) return false;
  // Argon2 needs 8 KiB per lane, so 4 lanes need at least 32. Lanes are already capped at 8 here,
  // which keeps the product from overflowing.
  if (phc.memory_kib < 8 * phc.lanes || phc.memory_kib > kMaxMemoryKib) return false;
  if (phc.salt.size() < ARGON2_MIN_SALT_LENGTH) return false;
  return phc.hash.size() >= kMinHashBytes && phc.hash.size() <= kMaxHashBytes;
}

// Argon2 of `password` with the variant, version, cost and salt of `phc`,
// `out.size()` bytes long. No secret key and no associated data.
bool compute(std::string_view password, const PhcString& phc, std::span<std::uint8_t> out) {
  int rc = argon2_hash(phc.passes, phc.memory_kib, phc.lanes, password.data(), password.size(),
                       phc.salt.data(), phc.salt.size(), out.data(), out.size(), nullptr, 0,
                       library_type(phc.variant), phc.version);
  return rc == ARGON2_OK;
}

}  // namespace

Result<std::string> hash_history_password(std::string_view password) {
  std::array<std::uint8_t, kHistorySaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return fail(std::string(kCannotSave));
  }
  return hash_history_password(password, salt);
}

Result<std::string> hash_history_password(std::string_view password,
                                          std::span<const std::uint8_t, kHistorySaltBytes> salt) {
  PhcString phc;
  phc.variant = Argon2Variant::argon2id;
  phc.version = ARGON2_VERSION_13;
  phc.memory_kib = kMemoryKib;
  phc.passes = kPasses;
  phc.lanes = kLanes;
  phc.salt.assign(salt.begin(), salt.end());
  phc.hash.resize(kHashBytes);
  if (!compute(password, phc, phc.hash)) return fail(std::string(kCannotSave));
  return format_phc_string(phc);
}

bool verify_history_password(std::string_view password, std::string_view stored) {
  auto phc = parse_phc_string(stored);
  if (!phc || !runnable(*phc)) return false;
  // Argon2's output depends on the requested length, so the stored hash's own length is used, not
  // kHashBytes.
  std::vector<std::uint8_t> computed(phc->hash.size());
  // A failed computation becomes a mismatch before anything is compared. CRYPTO_memcmp takes the
  // same time wherever the bytes differ.
  bool match = compute(password, *phc, computed) &&
               CRYPTO_memcmp(computed.data(), phc->hash.data(), computed.size()) == 0;
  OPENSSL_cleanse(computed.data(), computed.size());
  return match;
}

}  // namespace vurn::storage
