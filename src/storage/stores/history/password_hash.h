#pragma once
// History password hashing: Argon2id in PHC string form, so that only the
// hash is ever stored.
//
// Both calls are synchronous and heavy (about 19 MiB and two passes over it
// for a new hash): callers run them on the blocking pool, never on an async
// worker thread. They touch no shared state and may run in parallel.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::storage {

inline constexpr std::size_t kHistorySaltBytes = 16;

// A new hash with a fresh random salt:
//   "$argon2id$v=19$m=19456,t=2,p=1$" salt "$" hash
// Fails with "无法保存密码" when no salt can be drawn or the hash cannot be
// computed; nothing must be stored then.
[[nodiscard]] Result<std::string> hash_history_password(std::string_view password);

// The same with a salt the caller drew.
[[nodiscard]] Result<std::string> hash_history_password(std::string_view password,
                                                        std::span<const std::uint8_t, kHistorySaltBytes> salt);

// True when `password` matches `stored`, whichever Argon2 variant, version
// (16 or 19) and parameters made it. Every fault counts as a mismatch: a
// malformed string, and one whose cost lies beyond what a history hash may
// ask (over 256 MiB, 16 passes or 8 lanes), which is treated as damaged and
// never run.
bool verify_history_password(std::string_view password, std::string_view stored);

}  // namespace vurn::storage
