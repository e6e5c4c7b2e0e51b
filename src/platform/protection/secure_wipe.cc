#include "platform/protection/secure_wipe.h"

#include <openssl/crypto.h>

namespace vurn::platform {

void secure_wipe(std::string& bytes) {
  // Growing to the capacity never reallocates and zero-fills the spare room,
  // so no earlier content survives past size().
  bytes.resize(bytes.capacity());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace vurn::platform
