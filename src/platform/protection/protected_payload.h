#pragma once
// Header-framed protected payloads: a header line naming the purpose and
// version, then a bounded payload, protected together for the current user
// (the owner credential and the face identity profile use this form).

#include <cstddef>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/protection/data_protection.h"

namespace vurn::platform {

// Every protected payload file is at most this size, plain and protected.
inline constexpr std::size_t kProtectedFileBound = 65536;

Result<std::string> protect_bounded_payload(const DataProtection& protection,
                                            std::string_view payload, std::string_view header,
                                            std::size_t bound);

// The bytes after `header` (possibly none); the plaintext is wiped on every path.
Result<std::string> check_protected_payload_header(const DataProtection& protection,
                                                   std::string_view protected_bytes,
                                                   std::string_view header, std::size_t bound);

}  // namespace vurn::platform
