#pragma once
// Character walking over UTF-8 text and the Unicode properties the content
// text rules rely on. Pure functions; safe on any thread.
//
// Broken input is never an error: a byte that does not start a complete,
// well-formed sequence is a one-byte character of its own (read as U+FFFD).
// Every offset these functions return is a character boundary in that sense,
// and offsets never exceed the text's length.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::content {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One character of a text: where it starts, how many bytes it takes, what it is.
struct Utf8Char {
  std::size_t offset = 0;
  std::size_t size = 0;
  char32_t code_point = 0;

  std::size_t end() const { return offset + size; }
};

// The character that starts at `offset`; `offset` must be below text.size().
Utf8Char decode_char(std::string_view text, std::size_t offset);

// Forward range over the characters of `text` from the boundary `from` on:
//   for (const Utf8Char& c : Utf8Chars(text)) ...
class Utf8Chars {
 public:
  class iterator {
   public:
    using value_type = Utf8Char;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }

    const Utf8Char& operator*() const { return current_; }
    const Utf8Char* operator->() const { return &current_; }
    iterator& operator++() {
      load(current_.end());
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.current_.offset == b.current_.offset;
    }

   private:
    void load(std::size_t offset);

    std::string_view text_;
    Utf8Char current_;
  };

  explicit Utf8Chars(std::string_view text, std::size_t from = 0)
      : text_(text), from_(from < text.size() ? from : text.size()) {}

  iterator begin() const { return {text_, from_}; }
  iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
  std::size_t from_;
};

// The number of characters (code points; a broken byte counts as one).
std::size_t char_count(std::string_view text);

bool is_char_boundary(std::string_view text, std::size_t offset);
// The nearest boundary at or before `offset` (offsets past the end clamp to it).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
// The nearest boundary at or after `offset` (offsets past the end clamp to it).
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset);

// The Unicode White_Space property.
bool is_whitespace(char32_t c);
// Alphabetic, or of a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

std::string_view trim(std::string_view text);
bool contains_whitespace(std::string_view text);
bool contains_ascii_digit(std::string_view text);
bool contains_any(std::string_view text, std::span<const std::string_view> needles);

// Maximal runs of non-whitespace characters.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Maximal runs of alphanumeric characters.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode lowercase mapping, locale-independent.
std::string to_lower(std::string_view text);
// `text` starts with `prefix` when ASCII letters of `text` are lowercased;
// `prefix` must be lower case.
bool starts_with_ascii_lower(std::string_view text, std::string_view prefix);

}  // namespace vurn::domain::content
