/*
 * Converts between Argon2 PHC strings and PhcString values. Parsing splits the text at the dollar
 * signs and consumes the fields in order: variant, optional version, parameters, salt and hash;
 * the first fault ends it with an error and no partial value. Formatting writes the same fields
 * back, with the version always present. Both directions share the alphabet and the variant table,
 * so a change to either affects reading and writing alike.
 */
#include "storage/stores/history/phc_string.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace vurn::storage {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::pair<std::string_view, Argon2Variant>, 3> kVariants{{
    {"argon2d", Argon2Variant::argon2d},
    {"argon2i", Argon2Variant::argon2i},
    {"argon2id", Argon2Variant::argon2id},
}};

std::string_view variant_name(Argon2Variant variant) {
  for (const auto& [name, value] : kVariants) {
    if (value == variant) return name;
  }
  return {};
}

// Bits collect in acc and leave six at a time, highest first; two or four left over are filled
// with zeros on the right. The single byte FF gives 63, written /, and its last two bits become
// 48, written w.
void append_base64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
}

// Refuses padding, foreign characters, a dangling sixth of a byte and
// non-zero left-over bits, so that each byte string has one encoding.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto index = kAlphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    // At most 12 bits are pending here, so the 16-bit mask drops only bits that were already
    // written out.
    acc = ((acc << 6) | static_cast<std::uint32_t>(index)) & 0xFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // For /w the four left-over bits are zero and the result is FF; /x leaves 1 and is refused, as
  // is a lone / with six bits pending.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Decimal digits without sign or leading zero, within 32 bits.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports values over 4294967295 as out of range and stops at a foreign character, so
  // 19x fails on the end check.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<void> parse_parameters(std::string_view text, PhcString& out) {
  struct Parameter {
    std::string_view name;
    std::uint32_t* target;
    bool seen = false;
  };
  std::array<Parameter, 3> parameters{{
      {"m", &out.memory_kib},
      {"t", &out.passes},
      {"p", &out.lanes},
  }};
  while (true) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    auto eq = item.find('=');
    // A trailing or doubled comma ends here too, since it yields an empty item.
    if (eq == std::string_view::npos) return fail("PHC parameter without value");
    auto known = std::find_if(parameters.begin(), parameters.end(),
                              [&](const Parameter& p) { return p.name == item.substr(0, eq); });
    if (known == parameters.end()) return fail("unsupported PHC parameter");
    if (known->seen) return fail("repeated PHC parameter");
    auto value = parse_decimal(item.substr(eq + 1));
    if (!value) return fail("PHC parameter value is not a 32-bit decimal");
    // Tracked apart from the value, because 0 is valid syntax for a parameter.
    known->seen = true;
    *known->target = *value;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  for (const Parameter& p : parameters) {
    if (!p.seen) return fail("PHC string lacks m, t or p");
  }
  return {};
}

}  // namespace

Result<PhcString> parse_phc_string(std::string_view text) {
  if (text.empty() || text[0] != '$') return fail("not a PHC string");
  std::vector<std::string_view> fields;
  text.remove_prefix(1);
  while (true) {
    auto dollar = text.find('$');
    // Without a further dollar sign the field takes the rest of the text, so there is at least one
    // field and the variant lookup below has something to read.
    fields.push_back(text.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    text.remove_prefix(dollar + 1);
  }

  PhcString out;
  std::size_t next = 0;
  auto variant = std::find_if(kVariants.begin(), kVariants.end(),
                              [&](const auto& v) { return v.first == fields[next]; });
  if (variant == kVariants.end()) return fail("not an Argon2 PHC string");
  out.variant = variant->second;
  ++next;

  if (next < fields.size() && fields[next].starts_with("v=")) {
    auto version = parse_decimal(fields[next].substr(2));
    if (!version) return fail("PHC version is not a 32-bit decimal");
    out.version = *version;
    ++next;
  }
  if (next >= fields.size()) return fail("PHC string lacks parameters");
  if (auto ok = parse_parameters(fields[next++], out); !ok) return std::unexpected(ok.error());
  // At most all fields are consumed by now, so the unsigned subtraction cannot wrap. With a
  // version there are five fields and next is 3; without one, four and 2.
  if (fields.size() - next != 2) return fail("PHC string needs exactly a salt and a hash");

  auto salt = decode_base64(fields[next]);
  auto hash = decode_base64(fields[next + 1]);
  if (!salt || salt->empty()) return fail("PHC salt is not Base64");
  if (!hash || hash->empty()) return fail("PHC hash is not Base64");
  out.salt = std::move(*salt);
  out.hash = std::move(*hash);
  return out;
}

std::string format_phc_string(const PhcString& phc) {
  std::string out = "$";
  out += variant_name(phc.variant);
  out += "$v=" + std::to_string(phc.version);
  out += "$m=" + std::to_string(phc.memory_kib);
  out += ",t=" + std::to_string(phc.passes);
  out += ",p=" + std::to_string(phc.lanes);
  out += '$';
  append_base64(out, phc.salt);
  out += '$';
  append_base64(out, phc.hash);
  return out;
}

}  // namespace vurn::storage
