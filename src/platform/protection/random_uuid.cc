#include "platform/protection/random_uuid.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "domain/uuid_text.h"

namespace vurn::platform {

std::optional<std::string> random_uuid_v4() {
  domain::UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  domain::set_uuid_v4_bits(bytes);
  return domain::format_uuid(bytes);
}

std::optional<std::string> generate_token() {
  std::string token = "vurn_";
  for (int i = 0; i < 2; ++i) {
    auto uuid = random_uuid_v4();
    if (!uuid) return std::nullopt;
    for (char c : *uuid) {
      if (c != '-') token += c;
    }
  }
  return token;
}

void release_thread_crypto_state() { OPENSSL_thread_stop(); }

}  // namespace vurn::platform
