#pragma once
// The installation's revision key: a secret text in `revision.key` of the
// data directory (owner-only), made at random on the first start. It keys the
// fingerprints that the database keeps of credential bindings, so that the
// database never holds a plain digest of a secret.

#include "domain/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vurn::storage {

inline constexpr std::string_view kRevisionKeyFileName = "revision.key";
inline constexpr std::size_t kRevisionKeyMinBytes = 32;
inline constexpr std::size_t kRevisionKeyMaxBytes = 256;
// Never shows the file's content.
inline constexpr const char* kRevisionKeyDamagedText = "revision.key 已损坏：须为 32 到 256 字节的 UTF-8 文本";

// Reads the key at `path`, creating it (64 random hex digits) when missing.
Result<std::string> load_revision_key(std::string_view path);

}  // namespace vurn::storage
