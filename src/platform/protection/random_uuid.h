#pragma once
// New random (version 4) UUIDs from the system's secure random source.

#include <optional>
#include <string>

namespace vurn::platform {

// Lower-case hyphenated text; absent when no random bytes are to be had.
std::optional<std::string> random_uuid_v4();

// "vurn_" and two random UUIDs in 32-digit lower-case hex without hyphens
// (69 characters): source tokens, rotated tokens, leases. Absent when no
// random bytes are to be had.
std::optional<std::string> generate_token();

// Frees the calling thread's state of the crypto library (its random
// generators). A thread that used it calls this before it reports that it has
// ended: otherwise the library's clean-up at process exit can free that state
// while the thread's own exit frees it too.
void release_thread_crypto_state();

}  // namespace vurn::platform
