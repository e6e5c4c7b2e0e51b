#include "platform/protection/protected_payload.h"

#include "platform/protection/secure_wipe.h"

namespace vurn::platform {

Result<std::string> protect_bounded_payload(const DataProtection& protection,
                                            std::string_view payload, std::string_view header,
                                            std::size_t bound) {
  if (payload.size() > bound) return fail("Protected payload exceeds its bound");
  std::string plain;
  WipeOnExit wipe(plain);
  plain.reserve(header.size() + payload.size());
  plain.append(header);
  plain.append(payload);
  return dpapi_protect(protection, plain, ProtectionMode::protect, kProtectedFileBound);
}

Result<std::string> check_protected_payload_header(const DataProtection& protection,
                                                   std::string_view protected_bytes,
                                                   std::string_view header, std::size_t bound) {
  auto plain = dpapi_protect(protection, protected_bytes, ProtectionMode::unprotect,
                             kProtectedFileBound);
  if (!plain) return std::unexpected(plain.error());
  WipeOnExit wipe(*plain);
  if (plain->size() < header.size() || !std::string_view(*plain).starts_with(header) ||
      plain->size() - header.size() > bound) {
    return fail("Protected payload purpose/version is invalid");
  }
  return plain->substr(header.size());
}

}  // namespace vurn::platform
