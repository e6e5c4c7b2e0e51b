#pragma once
// OpenEnum<E>: an enumeration field whose stored form is a plain string that
// may name no value of E. The text is kept exactly as read and written back
// unchanged; value() looks it up in E's name table (Enum<E>). Records whose
// readers accept any text (the check belongs to a validator) hold their kinds
// and statuses this way, so code compares and switches on E while every
// stored, sent and refused text stays as it was.
//
//   if (source.kind == SourceKind::mail) ...
//   if (auto kind = source.kind.value()) switch (*kind) { ... }
//
// A value type: no shared state, safe to copy between threads.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/json/record.h"

namespace vurn::domain::json {

template <EnumType E>
class OpenEnum {
 public:
  OpenEnum() = default;
  OpenEnum(E value) : text_(EnumCodec<E>::name_of(value)), value_(value) {}  // NOLINT: implicit
  // Explicit, so that `cond ? a_string : an_open_enum` is a string.
  explicit OpenEnum(std::string text) : text_(std::move(text)), value_(lookup(text_)) {}
  OpenEnum(std::string_view text) : OpenEnum(std::string(text)) {}  // NOLINT: implicit
  OpenEnum(const char* text) : OpenEnum(std::string(text)) {}  // NOLINT: implicit
  OpenEnum& operator=(std::string text) { return *this = OpenEnum(std::move(text)); }
  OpenEnum& operator=(const char* text) { return *this = OpenEnum(text); }
  OpenEnum(const OpenEnum&) = default;
  OpenEnum(OpenEnum&&) = default;
  OpenEnum& operator=(const OpenEnum&) = default;
  OpenEnum& operator=(OpenEnum&&) = default;

  // The value the text names; none for a text outside the table.
  std::optional<E> value() const { return value_; }
  bool known() const { return value_.has_value(); }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  void clear() { *this = OpenEnum(); }
  const char* c_str() const { return text_.c_str(); }
  // The text at the edges (SQL parameters, messages, other records).
  operator const std::string&() const { return text_; }  // NOLINT: implicit
  operator std::string_view() const { return text_; }    // NOLINT: implicit

  friend bool operator==(const OpenEnum& a, E b) { return a.value_ == b; }
  friend bool operator==(const OpenEnum& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const OpenEnum& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const OpenEnum& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const OpenEnum& a, const OpenEnum& b) { return a.text_ == b.text_; }
  friend auto operator<=>(const OpenEnum& a, const OpenEnum& b) { return a.text_ <=> b.text_; }

 private:
  static std::optional<E> lookup(std::string_view text) {
    for (const auto& n : Enum<E>::names()) {
      if (n.text == text) return n.value;
    }
    return std::nullopt;
  }

  std::string text_;
  std::optional<E> value_;
};

// Read and written exactly as a string field: the same texts, the same errors.
template <EnumType E>
struct Codec<OpenEnum<E>> {
  static std::string expected() { return Codec<std::string>::expected(); }
  static void read(TextReader& r, OpenEnum<E>& out) {
    std::string text;
    Codec<std::string>::read(r, text);
    out = OpenEnum<E>(std::move(text));
  }
  static void read(const Value& v, OpenEnum<E>& out) {
    std::string text;
    Codec<std::string>::read(v, text);
    out = OpenEnum<E>(std::move(text));
  }
  static void write(std::string& out, const OpenEnum<E>& v) { Codec<std::string>::write(out, v.text()); }
  static Value to_value(const OpenEnum<E>& v) { return Value(v.text()); }
};

}  // namespace vurn::domain::json
