#include "control/owner_credential.h"

#include <openssl/rand.h>

#include <array>

#include "domain/text/utf8.h"
#include "platform/private_file.h"
#include "platform/protected_payload.h"
#include "platform/secure_wipe.h"

namespace vurn::control {
namespace {

std::string credential_path(std::string_view data_dir) {
  std::string path(data_dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kOwnerCredentialFile);
  return path;
}

// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string simple_uuid() {
  std::array<unsigned char, 16> bytes{};
  // Without secure random bytes no credential can be made.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> read_owner_credential(std::string_view data_dir,
                                                         const platform::DataProtection& protection) {
  auto file = platform::read_private_file_in(credential_path(data_dir), platform::kProtectedFileBound);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<std::string>();
  auto token = platform::check_protected_payload_header(protection, **file, kOwnerCredentialHeader,
                                                        kOwnerCredentialBound);
  if (!token) return std::unexpected(token.error());
  if (!domain::text::is_valid_utf8(*token)) {
    platform::secure_wipe(*token);
    return fail("Invalid owner credential text");
  }
  return std::optional<std::string>(std::move(*token));
}

Result<std::string> load_or_create_owner_credential(std::string_view data_dir,
                                                    const platform::DataProtection& protection) {
  auto existing = read_owner_credential(data_dir, protection);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  std::string token = "vurn_" + simple_uuid() + simple_uuid();
  auto sealed = platform::protect_bounded_payload(protection, token, kOwnerCredentialHeader,
                                                  kOwnerCredentialBound);
  if (!sealed) {
    platform::secure_wipe(token);
    return std::unexpected(sealed.error());
  }
  if (auto written = platform::write_private_file(credential_path(data_dir), *sealed, std::nullopt);
      !written) {
    platform::secure_wipe(token);
    return std::unexpected(written.error());
  }
  return token;
}

bool is_sendable_credential(std::string_view token) {
  if (token.size() < 32 || token.size() > 256) return false;
  for (std::size_t pos = 0; pos < token.size();) {
    const auto c = domain::text::decode_at(token, pos);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return false;
    pos += c.length;
  }
  return true;
}

}  // namespace vurn::control
