#pragma once
// The SHA-256 digest of a byte string as 64 lower-case hexadecimal
// characters, for the storage code's fingerprints, token hashes and keys.

#include "domain/operation/fingerprint.h"

namespace vurn::storage {

using domain::operation::sha256_hex;

}  // namespace vurn::storage
