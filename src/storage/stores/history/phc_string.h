#pragma once
// PhcString: an Argon2 hash in the PHC string form
//   $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>
// where salt and hash are Base64 with the standard alphabet and no padding.
// Parsing checks the syntax only; whether the parameters may be run is the
// verifier's decision. Plain value; safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::storage {

enum class Argon2Variant : std::uint8_t { argon2d, argon2i, argon2id };

struct PhcString {
  Argon2Variant variant = Argon2Variant::argon2id;
  std::uint32_t version = 19;  // a string without "v=" is version 19
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;

  friend bool operator==(const PhcString&, const PhcString&) = default;
};

// Needs an Argon2 identifier, the parameters m, t and p (each once, any order,
// no others), a salt and a hash. The error text names the fault, never the
// string's contents.
[[nodiscard]] Result<PhcString> parse_phc_string(std::string_view text);

// Always writes the version and the parameters in the order m, t, p.
std::string format_phc_string(const PhcString& phc);

}  // namespace vurn::storage
