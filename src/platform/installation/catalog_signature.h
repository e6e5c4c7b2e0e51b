#pragma once
// The signed catalog of a package and detached file signatures, checked
// with OpenSSL against the default trust locations of this system (which
// honour SSL_CERT_FILE and SSL_CERT_DIR) and never with revocation data
// from the network. The catalog "service-package.cat" is a DER CMS signed
// data whose content lists, one per line, the SHA-256 of a member as 64
// upper-case hexadecimal characters (its member tag), one space and the
// member's relative name; a member belongs to the catalog when its tag is
// listed. A signer is named by its fingerprint: the SHA-256 of the leaf
// certificate's DER, 64 lower-case hexadecimal characters. Blocking;
// stateless; any thread.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform::installation {

// The file name beside a file that carries its detached signature.
inline constexpr std::string_view kDetachedSignatureSuffix = ".p7s";

// The member tag of a file's SHA-256 (lower-case hexadecimal).
std::string catalog_member_tag(std::string_view sha256_hex);

// The catalog's signature and its signer's chain are trusted, `member_fd`
// (held open by the caller for the whole call; read from its start) is
// listed in it, and the answer is the signer's fingerprint.
Result<std::string> verify_catalog_signature(std::string_view catalog_path, std::string_view member_path,
                                             int member_fd);

// The detached signature `path` + ".p7s" signs the bytes of `fd` (read
// from its start) and its signer's chain is trusted; the answer is the
// signer's fingerprint.
Result<std::string> verify_embedded_signature(std::string_view path, int fd);

}  // namespace vurn::platform::installation
