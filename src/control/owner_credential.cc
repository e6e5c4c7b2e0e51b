/*
 * Loads the credential from its protected file, or makes, seals and stores a new one when the file
 * is absent. Reading keeps "no file" apart from "file not readable", and only the first leads to a
 * new credential. On the failure paths that hold the plain text, it is wiped before the error is
 * returned.
 */
#include "control/owner_credential.h"

#include <cstdlib>

#include "domain/text/utf8.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/protected_payload.h"
#include "platform/protection/random_uuid.h"
#include "platform/protection/secure_wipe.h"

namespace vurn::control {
namespace {

// "/data" and "/data/" both give "/data/control/owner.dpapi".
std::string credential_path(std::string_view data_dir) {
  std::string path(data_dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kOwnerCredentialFile);
  return path;
}

}  // namespace

Result<std::optional<std::string>> read_owner_credential(std::string_view data_dir,
                                                         const platform::DataProtection& protection) {
  auto file = platform::read_private_file_in(credential_path(data_dir), platform::kProtectedFileBound);
  if (!file) return std::unexpected(file.error());
  // The outer result is a failure, the inner optional a missing file; absence is a success with no
  // text.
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
  // Without secure random bytes no credential can be made.
  auto made = platform::generate_token();
  if (!made) std::abort();
  std::string token = std::move(*made);
  auto sealed = platform::protect_bounded_payload(protection, token, kOwnerCredentialHeader,
                                                  kOwnerCredentialBound);
  if (!sealed) {
    platform::secure_wipe(token);
    return std::unexpected(sealed.error());
  }
  // The token is returned only after the write succeeded, so no caller gets a credential that the
  // file does not hold.
  if (auto written = platform::write_private_file(credential_path(data_dir), *sealed, std::nullopt);
      !written) {
    platform::secure_wipe(token);
    return std::unexpected(written.error());
  }
  return token;
}

// The length counts bytes, the control test decoded characters: "À" is C3 80 in UTF-8, but its
// value 0xC0 passes although the byte 80 lies in the C1 range. A generated token has 5 + 32 + 32 =
// 69 bytes.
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
