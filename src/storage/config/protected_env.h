#pragma once
// The protected form of the environment document (".env.dpapi"): the whole
// file is one protected blob whose plaintext is "VURN_ENVIRONMENT_V1\n"
// followed by the document text. Plaintext buffers are wiped after use.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/protection/data_protection.h"

namespace vurn::storage {

inline constexpr std::string_view kProtectedEnvFile = ".env.dpapi";
inline constexpr std::string_view kLegacyEnvFile = ".env";
inline constexpr std::string_view kProtectedEnvHeader = "VURN_ENVIRONMENT_V1\n";
inline constexpr std::size_t kProtectedEnvBound = 2 * 1024 * 1024;

// The pair of functions an environment reads and writes its file with.
struct EnvCodec {
  std::function<Result<std::string>(std::string_view text)> encode;
  std::function<Result<std::string>(std::string_view bytes)> decode;
};

Result<std::string> encode_protected_env(const platform::DataProtection& protection,
                                         std::string_view text);
Result<std::string> decode_protected_env(const platform::DataProtection& protection,
                                         std::string_view bytes);

// encode_protected_env and decode_protected_env over one protection.
EnvCodec protected_env_codec(platform::DataProtection protection);

// The document text of a file (absent is the empty document).
Result<std::string> read_env_document(const EnvCodec& codec,
                                      const std::optional<std::string>& bytes);
// The file bytes of a document text.
Result<std::string> encode_env_document(const EnvCodec& codec, std::string_view text);

}  // namespace vurn::storage
