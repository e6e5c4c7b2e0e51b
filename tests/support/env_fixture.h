/*
 * Writes, reads back and opens an encoded environment document in a temporary data directory. The
 * same protection_ object serves write_document, document() and the codec given to open, so each
 * can read what another wrote. The getters derive their paths from root_ on each call.
 */
#pragma once
// A data directory with a protected environment document and its own key.

#include <memory>
#include <string>

#include "platform/private_files/private_file.h"
#include "platform/protection/data_protection.h"
#include "storage/config/environment.h"
#include "storage/config/protected_env.h"
#include "support/temp_dir.h"

namespace vurn::storage {

class EnvFixture {
 public:
  EnvFixture() = default;

  // Writes `text` as the protected document.
  void write_document(const std::string& text) {
    auto bytes = encode_protected_env(protection_, text);
    const auto before = platform::read_private_file_in(path(), kProtectedEnvBound);
    // The write takes the bytes now on disk as well as the new ones, hence the read before it; any
    // failure ends the whole test process.
    if (!bytes || !before || !platform::write_private_file(path(), *bytes, *before)) std::abort();
  }

  // The document text on disk, decoded.
  std::string document() const {
    auto bytes = platform::read_private_file_in(path(), kProtectedEnvBound);
    // A failed read gives the same text as a missing file.
    if (!bytes || !*bytes) return "<no file>";
    auto text = decode_protected_env(protection_, **bytes);
    return text ? *text : "<undecodable>";
  }

  std::string raw_file() const { return vurn::testing::read_file(path()); }
  bool file_exists() const { return std::filesystem::exists(path()); }

  std::shared_ptr<Environment> open(platform::LaunchSnapshot launch = {}) {
    auto env = Environment::open(data_dir(), std::move(launch), protected_env_codec(protection_));
    if (!env) {
      // Not cleared by a later success, so last_error() describes the latest failed open.
      last_error_ = env.error().message();
      return nullptr;
    }
    return *env;
  }

  std::string data_dir() const { return root_ / "data"; }
  std::string path() const { return data_dir() + "/.env.dpapi"; }
  const std::string& last_error() const { return last_error_; }

 private:
  vurn::testing::TempDir root_;
  // Built from root_, which must therefore stay declared above it.
  platform::DataProtection protection_{root_ / "keys"};
  std::string last_error_;
};

}  // namespace vurn::storage
