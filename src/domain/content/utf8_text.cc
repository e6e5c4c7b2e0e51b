/*
 * Decodes UTF-8 and builds trimming, splitting and counting on that one decoder. decode_char
 * chooses between a full sequence and a one-byte replacement, and the iterator steps by the size
 * it returns, so a walk advances until the end of the text. The boundary tests look backwards
 * instead and must agree with that walk, or cuts would fall inside characters. ICU supplies the
 * alphabetic property, the general categories and the lowercase mapping.
 */
#include "domain/content/utf8_text.h"

#include "domain/text/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vurn::domain::content {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length and value of the well-formed sequence at `offset`, or size 0.
Utf8Char decode_sequence(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const domain::text::SequenceLead lead = domain::text::sequence_lead(byte(0));
  const std::size_t size = lead.length;
  // The first byte has been read by now, so callers must pass an offset below the text's size; the
  // subtraction then cannot wrap.
  if (size == 0 || text.size() - offset < size) return {};
  // The lead's own bits: the five, four or three below its length marker.
  char32_t value = byte(0) & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(i);
    // In UTF-8 only the second byte's range depends on the lead; that is where overlong forms and
    // surrogates are kept out.
    if (b < (i == 1 ? lead.low : 0x80) || b > (i == 1 ? lead.high : 0xBF)) return {};
    // For E4 B8 AD the lead leaves 4, the second byte makes it 0x138 and the third 0x4E2D.
    value = (value << 6) | (b & 0x3F);
  }
  return {offset, size, value};
}

}  // namespace

Utf8Char decode_char(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return {offset, 1, lead};
  Utf8Char c = decode_sequence(text, offset);
  // Only one byte is given up, so decoding resumes at the very next one: a text ending in the
  // cut-off E4 B8 yields two replacement characters.
  if (c.size == 0) return {offset, 1, kReplacementCharacter};
  return c;
}

void Utf8Chars::iterator::load(std::size_t offset) {
  if (offset >= text_.size()) {
    // The end state has size 0 and the offset that end() has. Iterators compare by offset alone,
    // so this is what stops a loop.
    current_ = {text_.size(), 0, 0};
  } else {
    current_ = decode_char(text_, offset);
  }
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  if (!is_continuation(static_cast<unsigned char>(text[offset]))) return true;
  // A sequence is at most four bytes long, so only a lead byte among the three
  // before can reach over `offset`; stray continuation bytes stand alone.
  const std::size_t lowest = offset >= 3 ? offset - 3 : 0;
  // The test comes before the decrement, so the body sees offset - 1 down to lowest and the
  // unsigned index does not wrap at 0.
  for (std::size_t i = offset; i-- > lowest;) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // The nearest byte that is no continuation decides. If its sequence is broken, decode_char
      // gives it one byte, and the offset counts as a boundary.
      return decode_char(text, i).end() <= offset;
    }
  }
  return true;
}

// The loop stops at 0 at the latest, since offset 0 is a boundary.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (!is_char_boundary(text, offset)) --offset;
  return offset;
}

// The loop stops at the text's length at the latest, which is a boundary too.
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (!is_char_boundary(text, offset)) ++offset;
  return offset;
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
  // These start values stay crossed when no visible character is found, and a blank text then
  // gives an empty view at its end.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (is_whitespace(c.code_point)) continue;
    first = std::min(first, c.offset);
    last = c.end();
  }
  if (first >= last) return text.substr(text.size());
  return text.substr(first, last - first);
}

bool contains_whitespace(std::string_view text) {
  return std::ranges::any_of(Utf8Chars(text),
                             [](const Utf8Char& c) { return is_whitespace(c.code_point); });
}

bool contains_ascii_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char b) { return b >= '0' && b <= '9'; });
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [&](std::string_view n) { return text.find(n) != text.npos; });
}

namespace {

// The views returned point into text and hold no copy, so the text's bytes must outlive them. A
// run_start of npos means that no run is open.
template <class InRun>
std::vector<std::string_view> split_runs(std::string_view text, InRun in_run) {
  std::vector<std::string_view> runs;
  std::size_t run_start = text.npos;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (in_run(c.code_point)) {
      if (run_start == text.npos) run_start = c.offset;
    } else if (run_start != text.npos) {
      runs.push_back(text.substr(run_start, c.offset - run_start));
      run_start = text.npos;
    }
  }
  // A run that reaches the end has no following character to close it.
  if (run_start != text.npos) runs.push_back(text.substr(run_start));
  return runs;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
  return split_runs(text, [](char32_t c) { return !is_whitespace(c); });
}

std::vector<std::string_view> split_words(std::string_view text) {
  return split_runs(text, is_alphanumeric);
}

std::string to_lower(std::string_view text) {
  // ICU lengths are 32-bit; very long texts are mapped piece by piece, cut at
  // character boundaries.
  constexpr std::size_t kPiece = std::size_t{1} << 24;
  std::string lower;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next =
        text.size() - at > kPiece ? floor_char_boundary(text, at + kPiece) : text.size();
    const std::string_view piece = text.substr(at, next - at);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    // The root locale keeps the result independent of the process's default; under Turkish rules,
    // for one, "I" would map to a dotless letter.
    unicode.toLower(icu::Locale::getRoot());
    // toUTF8String appends, which is how the pieces join up in order.
    unicode.toUTF8String(lower);
    at = next;
  }
  return lower;
}

bool starts_with_ascii_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char b = text[i];
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (b != prefix[i]) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for ([[maybe_unused]] const Utf8Char& c : Utf8Chars(text)) ++n;
  return n;
}

}  // namespace vurn::domain::content
