/*
 * Converts the environment document between its text and its file bytes in two layers. The inner
 * pair adds or checks the version header around the platform's protection call. The outer pair
 * works through whatever EnvCodec it is given and checks the sizes itself, so the bounds hold for
 * a codec other than the protected one too.
 */
#include "storage/config/protected_env.h"

#include "platform/protection/secure_wipe.h"
#include "platform/utf8_scan.h"
#include "storage/config/env_document.h"

namespace vurn::storage {
namespace {

constexpr const char* kDocumentTooLarge = "Environment document exceeds its size bound";

}  // namespace

Result<std::string> encode_protected_env(const platform::DataProtection& protection,
                                         std::string_view text) {
  if (text.size() > kEnvDocumentBound) return fail(kDocumentTooLarge);
  std::string plaintext;
  // Set up before the text is copied in, so that each later way out of the function is covered.
  platform::WipeOnExit wipe(plaintext);
  plaintext.reserve(kProtectedEnvHeader.size() + text.size());
  plaintext += kProtectedEnvHeader;
  plaintext += text;
  return platform::dpapi_protect(protection, plaintext, platform::ProtectionMode::protect,
                                 kProtectedEnvBound);
}

Result<std::string> decode_protected_env(const platform::DataProtection& protection,
                                         std::string_view bytes) {
  auto plaintext = platform::dpapi_protect(protection, bytes, platform::ProtectionMode::unprotect,
                                           kProtectedEnvBound);
  if (!plaintext) return plaintext;
  platform::WipeOnExit wipe(*plaintext);
  // The header test must come first: a 5-byte plaintext fails it, and the subtraction of the
  // 20-byte header, which would wrap round to a huge size, is never evaluated.
  if (!std::string_view(*plaintext).starts_with(kProtectedEnvHeader) ||
      plaintext->size() - kProtectedEnvHeader.size() > kEnvDocumentBound) {
    return fail("Protected environment version or size is invalid");
  }
  // substr makes a copy, so the returned text is not the buffer that is wiped on return.
  return plaintext->substr(kProtectedEnvHeader.size());
}

// Both functions capture their own copy of the protection, so the codec may outlive the argument.
EnvCodec protected_env_codec(platform::DataProtection protection) {
  return EnvCodec{
      [protection](std::string_view text) { return encode_protected_env(protection, text); },
      [protection](std::string_view bytes) { return decode_protected_env(protection, bytes); },
  };
}

Result<std::string> read_env_document(const EnvCodec& codec,
                                      const std::optional<std::string>& bytes) {
  if (!bytes) return std::string();
  auto text = codec.decode(*bytes);
  if (!text) return text;
  if (text->size() > kEnvDocumentBound) return fail(kDocumentTooLarge);
  if (!platform::is_utf8(*text)) {
    platform::secure_wipe(*text);
    return fail("Environment document must be UTF-8");
  }
  return text;
}

Result<std::string> encode_env_document(const EnvCodec& codec, std::string_view text) {
  if (text.size() > kEnvDocumentBound) return fail(kDocumentTooLarge);
  auto bytes = codec.encode(text);
  if (!bytes) return bytes;
  if (bytes->size() > kProtectedEnvBound) return fail("Protected environment exceeds its size bound");
  return bytes;
}

}  // namespace vurn::storage
