#pragma once
// Stepping through UTF-8 text one Unicode scalar value at a time, on byte
// offsets. Ill-formed bytes decode as U+FFFD, one byte each, so every walk
// makes progress and never reads past the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace vurn::domain::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedChar {
  char32_t value;
  std::size_t length;  // bytes taken, 1 to 4
};

// The character that starts at `pos`; `pos` < text.size().
DecodedChar decode_at(std::string_view text, std::size_t pos);

// The character that ends at `end`; 0 < `end` <= text.size().
DecodedChar decode_before(std::string_view text, std::size_t end);

// Offset `count` characters after `pos` (or text.size() when fewer follow).
std::size_t advance_chars(std::string_view text, std::size_t pos, std::size_t count);

// Offset `count` characters before `pos` (or 0 when fewer precede).
std::size_t retreat_chars(std::string_view text, std::size_t pos, std::size_t count);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// What a lead byte begins: the length of its sequence, and the range its
// second byte must lie in for the sequence to be well-formed (no overlong
// form, surrogate or code point past U+10FFFF). Length 0 for ASCII and for
// a byte that begins no sequence.
struct SequenceLead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};
SequenceLead sequence_lead(unsigned char lead);

// The offset of the first byte from `pos` on that is not ASCII (or
// text.size()), eight bytes at a time.
std::size_t ascii_end(std::string_view text, std::size_t pos);

// The length of the longest well-formed prefix of the text.
std::size_t valid_utf8_prefix(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 text, each ill-formed byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace vurn::domain::text
