#include "domain/operation/fingerprint.h"

#include <openssl/sha.h>

#include "domain/json/text_writer.h"

namespace vurn::domain::operation {

json::Value canonical_json(const json::Value& value) { return value; }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string config_fingerprint(std::string_view label, const json::Value& value) {
  std::string text = "[";
  json::write_string(text, label);
  text += ',';
  json::write_value(text, canonical_json(value));
  text += ']';
  return sha256_hex(text);
}

}  // namespace vurn::domain::operation
