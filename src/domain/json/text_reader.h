#pragma once
// TextReader: a cursor over JSON text with the primitive steps the record
// readers are built from. Every step either succeeds or throws ReadFailure
// positioned at the line and byte column where reading stopped.
// Not thread-safe; one reader per text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/json/read_failure.h"
#include "domain/json/value.h"

namespace vurn::domain::json {

// A number as the text gives it: integers stay integers where they fit.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string found() const;
  Value to_value() const;
};

class TextReader {
 public:
  // At most this many arrays and objects may be open at once.
  static constexpr int kMaxDepth = 127;

  // `max_depth` replaces the limit for formats that allow another one.
  explicit TextReader(std::string_view text, int max_depth = kMaxDepth)
      : text_(text), remaining_depth_(max_depth + 1) {}

  // Skips whitespace; the next byte, not consumed, or nullopt at the end.
  std::optional<char> peek_ws();
  void eat() { ++pos_; }
  // The byte offset of the cursor.
  std::size_t position() const { return pos_; }

  // Failures at the last byte read, or at the next byte.
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_at_peek(std::string message) const;
  // Gives a failure without a position the current one.
  void fix(ReadFailure& failure) const;

  // Reads the rest of a literal after its first byte was eaten.
  void parse_ident(std::string_view rest);
  // Reads a string after its opening quote was eaten.
  void parse_string(std::string& out);
  // Reads a number; `negative` when its '-' was eaten.
  Number parse_number(bool negative);
  // Reads any value (arrays and objects count toward the nesting limit).
  Value parse_value();
  // Reads any value as parse_value does, keeping nothing of it.
  void skip_value();
  // Describes the value at the cursor as found in an invalid-type failure
  // (reading scalars to describe them) and throws that failure.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Nesting: call on every '[' or '{' before eating it, and leave() after.
  void enter();
  void leave() { ++remaining_depth_; }

  // Array and object steps. `first` tracks whether an element was read.
  bool next_element(bool& first);
  // Reads the next key into `key`; false at the closing brace.
  bool next_key(bool& first, std::string& key);
  void parse_colon();
  void end_array();
  void end_object();
  // Only whitespace may follow the top-level value.
  void end();

 private:
  std::pair<std::size_t, std::size_t> position_of(std::size_t index) const;
  [[noreturn]] void fail_at(std::size_t index, std::string message) const;
  void parse_escape(std::string& out);
  // Steps over the separator before the next member; nullopt at `close`.
  std::optional<char> next_member(bool& first, char close, const char* eof, const char* separator);
  // Steps to the opening quote of the next key and over it; false at the
  // closing brace.
  bool at_key(bool& first);
  // Steps over a string after its opening quote as parse_string reads it.
  void skip_string();
  // The steps of skip_value. The plain ones step over a value of strings
  // without escapes, integers that fit, literals and shallow arrays and
  // objects of them, the cursor after it; at anything else they answer
  // false, and skip_plain_value leaves the cursor where it was, for
  // skip_any_value to read it (and report what it finds) as parse_value does.
  bool skip_plain_value();
  bool skip_plain_key();
  bool skip_plain_scalar(char first);
  bool skip_plain_string();
  void skip_any_value();
  std::uint16_t decode_hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_;
};

// Runs `body` on the array or object whose opening byte is at the cursor,
// then its closing step; a failure in the body is reported after the closing
// step has run, at the position where reading stopped.
template <class Body>
void read_enclosed(TextReader& r, void (TextReader::*close)(), Body&& body) {
  r.enter();
  r.eat();
  try {
    body();
  } catch (ReadFailure& f) {
    r.leave();
    try {
      (r.*close)();
    } catch (ReadFailure&) {
    }
    r.fix(f);
    throw;
  }
  r.leave();
  (r.*close)();
}

template <class Body>
void read_array(TextReader& r, Body&& body) {
  read_enclosed(r, &TextReader::end_array, std::forward<Body>(body));
}

template <class Body>
void read_object(TextReader& r, Body&& body) {
  read_enclosed(r, &TextReader::end_object, std::forward<Body>(body));
}

}  // namespace vurn::domain::json
