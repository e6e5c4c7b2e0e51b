#include "domain/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace vurn::domain::text {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The end of the run of three-byte sequences at `pos` whose lead is neither
// E0 nor ED, so that any continuation byte may follow it (most CJK text).
std::size_t three_byte_run_end(const unsigned char* bytes, std::size_t size, std::size_t pos) {
  while (size - pos >= 3) {
    const unsigned char lead = bytes[pos];
    if ((lead & 0xF0) != 0xE0 || lead == 0xE0 || lead == 0xED) break;
    if (!is_continuation(bytes[pos + 1]) || !is_continuation(bytes[pos + 2])) break;
    pos += 3;
  }
  return pos;
}

}  // namespace

DecodedChar decode_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return {kReplacementCharacter, 1};
  }
  if (text.size() - pos < length) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return {kReplacementCharacter, 1};
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacementCharacter, 1};
  }
  return {value, length};
}

DecodedChar decode_before(std::string_view text, std::size_t end) {
  // A character is at most four bytes: find the lead byte within reach.
  std::size_t start = end - 1;
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  while (start > lowest && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  DecodedChar c = decode_at(text, start);
  if (start + c.length == end) return c;
  return {kReplacementCharacter, 1};
}

std::size_t advance_chars(std::string_view text, std::size_t pos, std::size_t count) {
  while (count > 0 && pos < text.size()) {
    pos += decode_at(text, pos).length;
    --count;
  }
  return pos;
}

std::size_t retreat_chars(std::string_view text, std::size_t pos, std::size_t count) {
  while (count > 0 && pos > 0) {
    pos -= decode_before(text, pos).length;
    --count;
  }
  return pos;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

SequenceLead sequence_lead(unsigned char lead) {
  SequenceLead out;
  if (lead >= 0xC2 && lead <= 0xDF) {
    out.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    out.length = 3;
    if (lead == 0xE0) out.low = 0xA0;
    if (lead == 0xED) out.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    out.length = 4;
    if (lead == 0xF0) out.low = 0x90;
    if (lead == 0xF4) out.high = 0x8F;
  }
  return out;
}

std::size_t ascii_end(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; text.size() - pos >= 8; pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHigh) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

// As decode_at reads it: ASCII runs are passed over in words, runs of common
// three-byte sequences as such, and any other character sequence by sequence.
std::size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    pos = three_byte_run_end(bytes, size, pos);
    if (pos == size) break;
    if (bytes[pos] < 0x80) {
      pos = ascii_end(text, pos);
      continue;
    }
    const SequenceLead lead = sequence_lead(bytes[pos]);
    if (lead.length == 0 || size - pos < lead.length || bytes[pos + 1] < lead.low || bytes[pos + 1] > lead.high) {
      return pos;
    }
    for (std::size_t i = 2; i < lead.length; ++i) {
      if (!is_continuation(bytes[pos + i])) return pos;
    }
    pos += lead.length;
  }
  return pos;
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedChar c = decode_at(bytes, pos);
    append_utf8(out, c.value);
    pos += c.length;
  }
  return out;
}

}  // namespace vurn::domain::text
