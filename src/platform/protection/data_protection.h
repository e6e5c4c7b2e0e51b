#pragma once
// DataProtection: protection of small secrets at rest for the current user,
// in place of the system's per-user data protection. A random 256-bit key
// lives in an owner-only file (created atomically on first use) outside the
// data directory; each blob is AES-256-GCM with a fresh nonce and carries its
// description as authenticated data. There is no built-in key.
//
// Stateless apart from the key directory; safe to use from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

// Description attached to every blob the service protects.
inline constexpr std::string_view kProtectionDescription = "VURN local credential";

class DataProtection {
 public:
  // Keeps its key as "protection.key" in `key_directory`, an absolute path.
  explicit DataProtection(std::string key_directory) : key_directory_(std::move(key_directory)) {}

  // The current user's key directory: "vurn" under $XDG_DATA_HOME, or under
  // ~/.local/share when that is unset or not absolute.
  static Result<DataProtection> for_current_user();

  // Creates the key on first use.
  Result<std::string> protect(std::string_view plaintext, std::string_view description) const;
  // Fails, never returns altered bytes, for tampered data or another key.
  // Never creates a key: without one nothing can be unprotected.
  Result<std::string> unprotect(std::string_view blob) const;

  const std::string& key_directory() const { return key_directory_; }

 private:
  Result<std::string> load_key(bool create) const;

  std::string key_directory_;
};

enum class ProtectionMode { protect, unprotect };

// Protects or unprotects 1 to `bound` bytes into a result of at most `bound`
// bytes. The texts carry no detail of the failure.
Result<std::string> dpapi_protect(const DataProtection& protection, std::string_view bytes,
                                  ProtectionMode mode, std::size_t bound);

}  // namespace vurn::platform
