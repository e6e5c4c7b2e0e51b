/*
 * Reads JSON text through one cursor, either building a Value or checking a value and stepping
 * over it. Arrays and objects go through read_array and read_object, which count the nesting
 * level, eat the opening byte, run a body that loops over next_element or next_key, and then run
 * the closing step. Skipping first tries a quick scan that gives up without throwing and puts the
 * cursor back, then a full scan with the same checks as parsing. Line and column are worked out
 * from a byte offset when a failure is raised, so where the cursor stands at that moment decides
 * what is reported.
 */
#include "domain/json/text_reader.h"

#include "domain/text/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vurn::domain::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, which lets decode_hex_escape look at all four bytes
// before it fails.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `cp` as one to four bytes of UTF-8: 0x20AC becomes E2 82 AC. Surrogates are not checked
// here; parse_escape refuses or combines them before it calls.
void push_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The end of the plain bytes of a string from `pos`: its first quote,
// backslash or control character, or the end of the text. Sets `non_ascii`
// when a byte before it may not be ASCII. Sixteen bytes at a time with SSE2,
// else eight, where none of them stops the run.
std::size_t plain_run(std::string_view text, std::size_t pos, bool& non_ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  int high = 0;
  // `pos` must not be past the end: the subtraction is unsigned and would wrap to a huge count.
  while (text.size() - pos >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    // A byte is a control character where the larger of it and 0x1F is 0x1F.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
    const int stop = _mm_movemask_epi8(stops);
    if (stop != 0) {
      // Bit k of the mask stands for byte pos + k, so the lowest set bit is the earliest stop.
      // With a quote at byte 3, `at` is 3 and the mask below is 0b111, which keeps a non-ASCII
      // byte after the closing quote from setting the flag.
      const int at = __builtin_ctz(static_cast<unsigned>(stop));
      // Only the bytes before the stop count.
      if ((_mm_movemask_epi8(bytes) & ((1 << at) - 1)) != 0 || high != 0) non_ascii = true;
      return pos + static_cast<std::size_t>(at);
    }
    high |= _mm_movemask_epi8(bytes);
    pos += 16;
  }
  if (high != 0) non_ascii = true;
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The high bit of some byte is set when a byte is below `n` (n <= 128).
  const auto any_below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHigh; };
  // The xor turns a byte equal to `c` into zero, the one value below 1.
  const auto any_equal = [&](std::uint64_t w, unsigned char c) { return any_below(w ^ (kOnes * c), 1); };
  std::uint64_t high = 0;
  while (text.size() - pos >= sizeof(std::uint64_t)) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + pos, sizeof w);
    // A hit tells that some byte of the word stops the run, not which one. The byte loop below
    // finds it, and also tests the bytes before it for non-ASCII, since this word is not added to
    // `high`.
    if ((any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) != 0) break;
    high |= w;
    pos += sizeof w;
  }
  if ((high & kHigh) != 0) non_ascii = true;
#endif
  // Handles the tail too short for a whole block and, without SSE2, the word that holds the stop.
  for (; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) non_ascii = true;
  }
  return pos;
}

}  // namespace

std::string Number::found() const {
  switch (kind) {
    case Kind::kUnsigned: return found_unsigned(u);
    case Kind::kSigned: return found_signed(i);
    case Kind::kFloat: return found_float(f);
  }
  return {};
}

Value Number::to_value() const {
  switch (kind) {
    case Kind::kUnsigned: return Value(u);
    case Kind::kSigned: return Value(i);
    case Kind::kFloat: return Value(f);
  }
  return {};
}

std::pair<std::size_t, std::size_t> TextReader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return {line, index - line_start};
}

void TextReader::fail_at(std::size_t index, std::string message) const {
  auto [line, column] = position_of(index);
  throw ReadFailure{std::move(message), line, column};
}

// The cursor is one past the last byte read, so the column names that byte, counted from 1. Steps
// that want to blame a byte must therefore move over it before calling this.
void TextReader::fail(std::string message) const { fail_at(pos_, std::move(message)); }

void TextReader::fail_at_peek(std::string message) const {
  // Counts the next byte as if it had been read; at the end of the text there is none, and the
  // minimum keeps the index in range.
  fail_at(std::min(text_.size(), pos_ + 1), std::move(message));
}

void TextReader::fix(ReadFailure& failure) const {
  // The first position wins, so a failure passing out through several nested readers keeps the
  // innermost one.
  if (failure.has_position()) return;
  auto [line, column] = position_of(pos_);
  failure.line = line;
  failure.column = column;
}

// The whitespace itself is consumed for good, even though the byte returned is not. A following
// fail_at_peek thus points at that byte and not at the gap before it.
std::optional<char> TextReader::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

// Stops just after the first byte that differs, so the failure names it. What follows the literal
// is not looked at: in "nullx" the x is left for the next step to refuse.
void TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    const char c = text_[pos_++];
    if (c != expected) fail("expected ident");
  }
}

std::uint16_t TextReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    fail("EOF while parsing a string");
  }
  int n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    n = (n << 4) | (h < 0 ? 0 : h);
  }
  // All four bytes are consumed before a bad digit is reported, so the position is after the
  // fourth one whichever was wrong.
  pos_ += 4;
  if (!ok) fail("invalid escape");
  return static_cast<std::uint16_t>(n);
}

// Runs with the cursor just after the backslash and appends what the escape stands for as UTF-8.
void TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) fail("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  const std::uint16_t n1 = decode_hex_escape();
  // This range can only be the second half of a surrogate pair, so it is refused before the code
  // looks for a first half.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_code_point(out, n1);
    return;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    if (text_[pos_] != expected) {
      // Steps over the wrong byte first, so that the failure is reported at it.
      ++pos_;
      fail("unexpected end of hex escape");
    }
    ++pos_;
  }
  const std::uint16_t n2 = decode_hex_escape();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  push_code_point(out, 0x10000 + ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) |
                                  static_cast<std::uint32_t>(n2 - 0xDC00)));
}

// Each turn copies a run of plain bytes at once and then deals with the byte that ended it: the
// closing quote, an escape or a control character. `out` is cleared first, so callers can reuse
// one buffer; after a failure it may hold part of the string.
void TextReader::parse_string(std::string& out) {
  out.clear();
  bool raw_non_ascii = false;
  for (;;) {
    const std::size_t run = plain_run(text_, pos_, raw_non_ascii);
    out.append(text_, pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_++];
    if (c == '"') break;
    if (c == '\\') {
      parse_escape(out);
      continue;
    }
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
  // One check of the whole string is enough. Escapes append complete sequences, so only raw bytes
  // can break the encoding, and plain_run sets the flag but never clears it between runs. The
  // failure is reported after the closing quote.
  if (raw_non_ascii && !text::is_valid_utf8(out)) fail("invalid unicode code point");
}

// Checks the form of the number by hand while gathering an integer, and leaves the conversion of
// anything else to std::from_chars. The text converted starts after the '-', so the sign is put on
// at the end.
Number TextReader::parse_number(bool negative) {
  const std::size_t start = pos_;
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone before the point or exponent: "0" and "0.5" pass, "01" fails
    // at the 1.
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests for overflow before multiplying. The maximum is 18446744073709551615: after
      // 1844674407370955161 a digit 5 still fits, as (max - 5) / 10 is that same number, while for
      // a 6 the bound drops by one and the test trips.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    fail("invalid number");
  }
  // An integer too large for 64 bits is read as a float from its text, not refused.
  bool is_float = overflow;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // At least one digit must follow the point; "1." at the end of the text counts as cut short,
    // "1.x" as malformed.
    if (pos_ == digits) {
      if (pos_ >= text_.size()) fail_at_peek("EOF while parsing a value");
      fail_at_peek("invalid number");
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    // Moves past the byte before testing it, so that fail points at the byte that should have been
    // a digit.
    if (!is_digit(text_[pos_++])) fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }

  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::kUnsigned;
      n.u = significand;
    } else if (significand == 0) {
      // "-0" reads as a float, as it has no integer form.
      n.kind = Number::Kind::kFloat;
      n.f = -0.0;
    } else if (significand <= (std::uint64_t{1} << 63)) {
      // A magnitude of 2^63 is allowed because the smallest signed value has it. Subtracting from
      // zero in unsigned arithmetic wraps to the right bit pattern, where negating a signed 2^63
      // would overflow.
      n.kind = Number::Kind::kSigned;
      n.i = static_cast<std::int64_t>(0 - significand);
    } else {
      n.kind = Number::Kind::kFloat;
      // Magnitudes above 2^63 fit `significand` but no signed integer, so they become the nearest
      // double.
      n.f = -static_cast<double>(significand);
    }
    return n;
  }
  const std::string_view lexeme = text_.substr(start, pos_ - start);
  double value = 0;
  auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  // from_chars reports too large and too small alike and leaves `value` untouched, so the code has
  // to tell them apart itself: too large fails, too small reads as zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading digit decides overflow or underflow.
    long exp10 = 0;
    const std::size_t e = lexeme.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view ex = lexeme.substr(e + 1);
      if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
      if (std::from_chars(ex.data(), ex.data() + ex.size(), exp10).ec != std::errc()) {
        exp10 = ex.starts_with('-') ? std::numeric_limits<long>::min() / 2
                                    : std::numeric_limits<long>::max() / 2;
      }
      // Far beyond any double either way; clamped so that the sum below cannot overflow.
      exp10 = std::clamp(exp10, std::numeric_limits<long>::min() / 2, std::numeric_limits<long>::max() / 2);
    }
    const std::string_view mantissa = lexeme.substr(0, e);
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    const std::size_t lead = int_part.find_first_not_of('0');
    long lead_exp;
    if (lead != std::string_view::npos) {
      // Power of ten of the first nonzero digit: for "123.4" the integer part has three digits and
      // the result is 2.
      lead_exp = static_cast<long>(int_part.size() - lead) - 1;
    } else {
      const std::string_view frac = dot == std::string_view::npos ? "" : mantissa.substr(dot + 1);
      const std::size_t nz = frac.find_first_not_of('0');
      // For "0.00123" two zeros follow the point, which gives -3.
      lead_exp = nz == std::string_view::npos ? 0 : -static_cast<long>(nz) - 1;
    }
    // "1e400" sums to 400 and fails, while "0.001e-400" sums to -403 and becomes 0.0. The sign is
    // still applied below, so "-1e-400" reads as -0.0.
    if (lead_exp + exp10 >= 0) fail("number out of range");
    value = 0.0;
  }
  n.kind = Number::Kind::kFloat;
  n.f = negative ? -value : value;
  return n;
}

void TextReader::enter() {
  // The count starts at the limit plus one, so with the default of 127 the 128th open level brings
  // it to zero. The cursor is still on the opening byte, which is the one reported.
  if (--remaining_depth_ == 0) fail_at_peek("recursion limit exceeded");
}

std::optional<char> TextReader::next_member(bool& first, char close, const char* eof,
                                            const char* separator) {
  auto c = peek_ws();
  if (!c) fail_at_peek(eof);
  // The closing byte is left in place for end_array or end_object to eat.
  if (*c == close) return std::nullopt;
  // A comma is a separator only after a member. In "[,1]" it is returned as if it began the first
  // element, and the value reader then refuses it.
  if (*c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    fail_at_peek(separator);
  }
  if (!c) fail_at_peek("EOF while parsing a value");
  // Reached with a closing byte only after a comma, as in "[1,]"; an empty "[]" has already
  // returned above.
  if (*c == close) fail_at_peek("trailing comma");
  return c;
}

bool TextReader::next_element(bool& first) {
  return next_member(first, ']', "EOF while parsing a list", "expected `,` or `]`").has_value();
}

// On true the cursor is inside the key, past its quote, so the next call must be parse_string or
// skip_string, and parse_colon after that.
bool TextReader::at_key(bool& first) {
  auto c = next_member(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  if (!c) return false;
  if (*c != '"') fail_at_peek("key must be a string");
  eat();
  return true;
}

bool TextReader::next_key(bool& first, std::string& key) {
  if (!at_key(first)) return false;
  parse_string(key);
  return true;
}

void TextReader::parse_colon() {
  auto c = peek_ws();
  if (!c) fail_at_peek("EOF while parsing an object");
  if (*c != ':') fail_at_peek("expected `:`");
  eat();
}

// A body may stop before the last element, so this also has to refuse what it left behind:
// elements still to come are trailing characters.
void TextReader::end_array() {
  auto c = peek_ws();
  if (!c) fail_at_peek("EOF while parsing a list");
  if (*c == ']') {
    eat();
    return;
  }
  if (*c == ',') {
    // Looks past the comma to tell "[1,]" from "[1,2]"; the cursor stays after it, so the failure
    // is placed at the byte that follows.
    eat();
    auto next = peek_ws();
    if (next && *next == ']') fail_at_peek("trailing comma");
  }
  fail_at_peek("trailing characters");
}

void TextReader::end_object() {
  auto c = peek_ws();
  if (!c) fail_at_peek("EOF while parsing an object");
  if (*c == '}') {
    eat();
    return;
  }
  // Unlike end_array, does not look past the comma: it is reported itself, whatever comes next.
  if (*c == ',') fail_at_peek("trailing comma");
  fail_at_peek("trailing characters");
}

void TextReader::end() {
  if (peek_ws()) fail_at_peek("trailing characters");
}

// The first byte picks the branch, and nested values recurse, with enter bounding how deep.
Value TextReader::parse_value() {
  auto c = peek_ws();
  if (!c) fail_at_peek("EOF while parsing a value");
  try {
    switch (*c) {
      case 'n': eat(); parse_ident("ull"); return Value();
      case 't': eat(); parse_ident("rue"); return Value(true);
      case 'f': eat(); parse_ident("alse"); return Value(false);
      case '-': eat(); return parse_number(true).to_value();
      case '"': {
        eat();
        std::string s;
        parse_string(s);
        return Value(std::move(s));
      }
      case '[': {
        Array items;
        // The bracket is not eaten here, as the scalar branches do with their first byte:
        // read_array counts the level first and then eats it.
        read_array(*this, [&] {
          bool first = true;
          while (next_element(first)) items.push_back(parse_value());
        });
        return Value(std::move(items));
      }
      case '{': {
        Object members;
        std::string key;
        read_object(*this, [&] {
          bool first = true;
          while (next_key(first, key)) {
            parse_colon();
            Value v = parse_value();
            // A later member with the same key replaces the earlier value. `key` still holds this
            // member's name although a value was parsed in between, since a nested object fills
            // the string of its own call.
            members.insert_or_assign(key, std::move(v));
          }
        });
        return Value(std::move(members));
      }
      default:
        if (is_digit(*c)) return parse_number(false).to_value();
        fail_at_peek("expected value");
    }
  } catch (ReadFailure& f) {
    fix(f);
    throw;
  }
}

void TextReader::skip_value() {
  if (!skip_plain_value()) skip_any_value();
}

// Loops where the full scan recurses. `value_next` tells whether a value or a separator is due,
// and open[depth - 1] is the byte that closes the innermost level. For `[1,{"a":2}]` the depth
// goes 1, 2, 1, 0, and the scan succeeds on finishing a value at depth 0. Any break means the text
// is not plain here, which need not mean it is wrong.
bool TextReader::skip_plain_value() {
  const std::size_t start = pos_;
  // The closing bytes of the open arrays and objects.
  std::array<char, 32> open{};
  std::size_t depth = 0;
  bool value_next = true;
  for (;;) {
    if (value_next) {
      auto c = peek_ws();
      if (!c) break;
      if (*c == '{' || *c == '[') {
        // Gives up when the array of closers is full or where enter would hit the limit, so that
        // the full scan is the one to count and report it.
        if (depth == open.size() || static_cast<int>(depth) + 1 >= remaining_depth_) break;
        open[depth++] = *c == '{' ? '}' : ']';
        eat();
        auto next = peek_ws();
        // An empty array or object is closed at once and counts as a finished value. Otherwise
        // `value_next` stays true for the first element, or for the value after the first key.
        if (next && *next == open[depth - 1]) {
          eat();
          --depth;
          value_next = false;
        } else if (*c == '{' && !skip_plain_key()) {
          break;
        }
        continue;
      }
      if (!skip_plain_scalar(*c)) break;
      value_next = false;
    }
    if (depth == 0) return true;
    auto c = peek_ws();
    if (c && *c == open[depth - 1]) {
      eat();
      --depth;
      continue;
    }
    if (!c || *c != ',') break;
    eat();
    if (open[depth - 1] == '}' && !skip_plain_key()) break;
    // A closing byte is not accepted now: in "[1,]" skip_plain_scalar refuses the bracket, and the
    // full scan reports the trailing comma.
    value_next = true;
  }
  pos_ = start;
  return false;
}

// Steps over the key and its colon. On false the cursor may be left midway; skip_plain_value is
// what restores it.
bool TextReader::skip_plain_key() {
  auto c = peek_ws();
  if (!c || *c != '"') return false;
  eat();
  if (!skip_plain_string()) return false;
  c = peek_ws();
  if (!c || *c != ':') return false;
  eat();
  return true;
}

bool TextReader::skip_plain_scalar(char c) {
  if (c == '"') {
    eat();
    return skip_plain_string();
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    if (c == literal[0]) {
      if (text_.substr(pos_, literal.size()) != literal) return false;
      pos_ += literal.size();
      return true;
    }
  }
  // An integer that fits 64 bits: no fraction, exponent or leading zero.
  std::size_t at = pos_ + (c == '-' ? 1 : 0);
  const std::size_t digits = at;
  while (at < text_.size() && is_digit(text_[at])) ++at;
  const std::size_t count = at - digits;
  // Eighteen digits fit a 64-bit integer with either sign; nineteen may not, so longer numbers go
  // to parse_number. No digits at all means that the byte starts no number.
  if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0')) return false;
  if (at < text_.size() && (text_[at] == '.' || text_[at] == 'e' || text_[at] == 'E')) return false;
  pos_ = at;
  return true;
}

bool TextReader::skip_plain_string() {
  const std::size_t start = pos_;
  bool non_ascii = false;
  const std::size_t run = plain_run(text_, pos_, non_ascii);
  // The cursor has not moved at any false return, which skip_string relies on to read the same
  // string again.
  if (run >= text_.size() || text_[run] != '"') return false;
  if (non_ascii && !text::is_valid_utf8(text_.substr(start, run - start))) return false;
  pos_ = run + 1;
  return true;
}

void TextReader::skip_string() {
  if (skip_plain_string()) return;
  // Escapes and faulty strings need the full reader; the decoded text is dropped.
  std::string s;
  parse_string(s);
}

// Follows parse_value branch by branch so that both accept the same text and fail alike; a change
// to one belongs in the other. It recurses into itself and not into skip_value, so the quick scan
// is not tried again at each level.
void TextReader::skip_any_value() {
  auto c = peek_ws();
  if (!c) fail_at_peek("EOF while parsing a value");
  try {
    switch (*c) {
      case 'n': eat(); parse_ident("ull"); return;
      case 't': eat(); parse_ident("rue"); return;
      case 'f': eat(); parse_ident("alse"); return;
      case '-': eat(); (void)parse_number(true).to_value(); return;
      case '"':
        eat();
        skip_string();
        return;
      case '[':
        read_array(*this, [&] {
          bool first = true;
          while (next_element(first)) skip_any_value();
        });
        return;
      case '{':
        read_object(*this, [&] {
          bool first = true;
          while (at_key(first)) {
            skip_string();
            parse_colon();
            skip_any_value();
          }
        });
        return;
      default:
        if (is_digit(*c)) {
          (void)parse_number(false).to_value();
          return;
        }
        fail_at_peek("expected value");
    }
  } catch (ReadFailure& f) {
    fix(f);
    throw;
  }
}

// Scalars are read to the end, so the failure is placed after them, and a malformed one throws its
// own failure instead. Arrays and objects are named from their opening byte, with the cursor left
// on it.
void TextReader::fail_invalid_type(std::string_view expected) {
  auto c = peek_ws();
  std::string what;
  // The end of the text becomes a zero byte and ends up in the default branch, reported as a
  // missing value.
  switch (c.value_or('\0')) {
    case 'n': eat(); parse_ident("ull"); what = "null"; break;
    case 't': eat(); parse_ident("rue"); what = "boolean `true`"; break;
    case 'f': eat(); parse_ident("alse"); what = "boolean `false`"; break;
    case '-': eat(); what = parse_number(true).found(); break;
    case '"': {
      eat();
      std::string s;
      parse_string(s);
      what = found_string(s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (c && is_digit(*c)) {
        what = parse_number(false).found();
        break;
      }
      fail_at_peek("expected value");
  }
  try {
    failure::invalid_type(what, expected);
  } catch (ReadFailure& f) {
    fix(f);
    throw;
  }
}

}  // namespace vurn::domain::json
