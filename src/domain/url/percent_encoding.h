#pragma once
// Percent-encoding of URL components: the encode sets of the URL standard and
// the decoder that hosts go through before IDNA.

#include <string>
#include <string_view>

namespace vurn::domain::url {

// Each set includes the ones above it, except that `fragment` and `query` are
// siblings (both built on `c0_control`).
enum class EncodeSet {
  c0_control,     // C0 controls and everything above U+007E
  fragment,       // + space " < > `
  query,          // + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
};

bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` as UTF-8, each byte written %XX (upper-case hex) when `c` is in
// the set.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Replaces each %XX (hex, either case) by its byte; other bytes stay.
std::string percent_decode(std::string_view text);

}  // namespace vurn::domain::url
