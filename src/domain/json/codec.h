/*
 * Converts C++ values to and from JSON through static calls chosen by type at compile time, a
 * container's codec calling that of its elements. Reading from text looks at the first character
 * after white space to decide, while reading from a parsed Value tests its kind; numbers from both
 * sources meet in one from_number, so the same limits hold. Failures travel as exceptions, and
 * nested text reads go through read_text so that they gain a position on the way out. A failed
 * read can leave a container partly filled.
 */
#pragma once
// Codec<T>: how one field type is read from and written to JSON. Each codec
// has five static operations over T:
//   expected()             the description used in "expected ..." texts
//   read(TextReader&, T&)  from text at the cursor; throws ReadFailure
//   read(const Value&, T&) from a parsed value; throws ReadFailure
//   write(std::string&, const T&), to_value(const T&)
// Adaptors: SizeCodec, OptionalCodec, NullAsDefaultCodec, ListCodec, MapCodec.
// Records, enumerations and tagged unions get their codecs from record.h.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/json/read_failure.h"
#include "domain/json/text_reader.h"
#include "domain/json/text_writer.h"
#include "domain/json/value.h"

namespace vurn::domain::json {

// Has no general definition, so a field type without a specialisation fails to compile.
template <class T>
struct Codec;

// Reads one value of codec C from text, positioning a failure that has none
// at the place where reading stopped.
template <class C, class T>
void read_text(TextReader& r, T& out) {
  try {
    C::read(r, out);
  } catch (ReadFailure& f) {
    // Nested codecs bring one failure through here several times, the innermost call first. It is
    // caught by reference, so the position set here stays on the object that `throw;` passes on.
    r.fix(f);
    throw;
  }
}

// Reads a JSON number at the cursor, or fails with an invalid type.
inline Number read_number(TextReader& r, std::string_view expected) {
  auto c = r.peek_ws();
  // The end of input is handled before `*c` is used, and gets its own text instead of an invalid
  // type.
  if (!c) r.fail_at_peek("EOF while parsing a value");
  if (*c == '-') {
    // parse_number(true) starts after the minus, whereas parse_number(false) below starts on a
    // digit that is still unread.
    r.eat();
    return r.parse_number(true);
  }
  if (*c >= '0' && *c <= '9') return r.parse_number(false);
  r.fail_invalid_type(expected);
}

// Gives a parsed value the same Number form that text reading yields. Only the member that belongs
// to the kind carries the value; the other two are 0.
inline Number number_of(const Value& v, std::string_view expected) {
  switch (v.kind()) {
    case Value::Kind::kUnsigned: return {Number::Kind::kUnsigned, v.as_unsigned(), 0, 0};
    case Value::Kind::kSigned: return {Number::Kind::kSigned, 0, v.as_signed(), 0};
    case Value::Kind::kFloat: return {Number::Kind::kFloat, 0, 0, v.as_float()};
    default: failure::invalid_type(found(v), expected);
  }
}

// Integers of a stated width; Name is the description ("u32", "usize").
template <class I, const char* Name>
struct IntegerCodec {
  static std::string expected() { return Name; }
  // Checks the range before each narrowing cast, so a value is refused rather than cut. For u8,
  // 255 is taken and 256 fails as an invalid value; for i8, -128 is taken and -129 fails. A number
  // of the float kind fails as an invalid type.
  static void from_number(const Number& n, I& out) {
    using L = std::numeric_limits<I>;
    switch (n.kind) {
      case Number::Kind::kUnsigned:
        if (n.u > static_cast<std::uint64_t>(L::max())) failure::invalid_value(n.found(), Name);
        out = static_cast<I>(n.u);
        return;
      case Number::Kind::kSigned:
        // An unsigned target refuses the whole signed kind, whatever the number.
        if (!L::is_signed || n.i < static_cast<std::int64_t>(L::min())) {
          failure::invalid_value(n.found(), Name);
        }
        out = static_cast<I>(n.i);
        return;
      case Number::Kind::kFloat: failure::invalid_type(n.found(), Name);
    }
  }
  static void read(TextReader& r, I& out) { from_number(read_number(r, Name), out); }
  static void read(const Value& v, I& out) { from_number(number_of(v, Name), out); }
  // std::to_string promotes the 8-bit types to int, so a u8 of 65 is written as 65 and not as a
  // letter.
  static void write(std::string& out, I v) { out += std::to_string(v); }
  static Value to_value(I v) {
    if constexpr (std::is_signed_v<I>) return Value(static_cast<std::int64_t>(v));
    else return Value(static_cast<std::uint64_t>(v));
  }
};

namespace names {
// Named arrays, because a string literal cannot itself be a template argument. Being inline, each
// has one address in the whole program, so the codec types agree between source files.
inline constexpr char kU8[] = "u8";
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI8[] = "i8";
inline constexpr char kI16[] = "i16";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kUsize[] = "usize";
inline constexpr char kF32[] = "f32";
inline constexpr char kF64[] = "f64";
}  // namespace names

template <> struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, names::kU8> {};
template <> struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, names::kU16> {};
template <> struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, names::kU32> {};
template <> struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, names::kU64> {};
template <> struct Codec<std::int8_t> : IntegerCodec<std::int8_t, names::kI8> {};
template <> struct Codec<std::int16_t> : IntegerCodec<std::int16_t, names::kI16> {};
template <> struct Codec<std::int32_t> : IntegerCodec<std::int32_t, names::kI32> {};
template <> struct Codec<std::int64_t> : IntegerCodec<std::int64_t, names::kI64> {};
// A size field: an unsigned 64-bit integer described as "usize".
using SizeCodec = IntegerCodec<std::uint64_t, names::kUsize>;

template <class F, const char* Name>
struct FloatCodec {
  static std::string expected() { return Name; }
  // Accepts integers as well as floats. They need no range test, since even the largest 64-bit
  // integer is below the limit of f32, but they may be rounded: 16777217 read as f32 becomes
  // 16777216.
  static void from_number(const Number& n, F& out) {
    switch (n.kind) {
      case Number::Kind::kUnsigned: out = static_cast<F>(n.u); return;
      case Number::Kind::kSigned: out = static_cast<F>(n.i); return;
      case Number::Kind::kFloat:
        // Beyond the range the value would become infinity, which is written
        // as null and could no longer be read back.
        if (n.f > std::numeric_limits<F>::max() || n.f < std::numeric_limits<F>::lowest()) {
          failure::invalid_value(n.found(), Name);
        }
        out = static_cast<F>(n.f);
        return;
    }
  }
  static void read(TextReader& r, F& out) { from_number(read_number(r, Name), out); }
  static void read(const Value& v, F& out) { from_number(number_of(v, Name), out); }
  static void write(std::string& out, F v) { write_float(out, v); }
  static Value to_value(F v) { return Value(static_cast<double>(v)); }
};
template <> struct Codec<float> : FloatCodec<float, names::kF32> {};
template <> struct Codec<double> : FloatCodec<double, names::kF64> {};

// Only the literals true and false count; 0, 1 and quoted text fail as an invalid type.
template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static void read(TextReader& r, bool& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c == 't') {
      r.eat();
      // The first letter is already eaten, so only the rest of the word is matched.
      r.parse_ident("rue");
      out = true;
    } else if (*c == 'f') {
      r.eat();
      r.parse_ident("alse");
      out = false;
    } else {
      r.fail_invalid_type(expected());
    }
  }
  static void read(const Value& v, bool& out) {
    if (!v.is_bool()) failure::invalid_type(found(v), expected());
    out = v.as_bool();
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static void read(TextReader& r, std::string& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '"') r.fail_invalid_type(expected());
    // parse_string starts after the opening quote.
    r.eat();
    r.parse_string(out);
  }
  static void read(const Value& v, std::string& out) {
    if (!v.is_string()) failure::invalid_type(found(v), expected());
    out = v.as_string();
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

// Any JSON value, null included, kept as it is.
template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static void read(TextReader& r, Value& out) { out = r.parse_value(); }
  static void read(const Value& v, Value& out) { out = v; }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

// An optional value: null (or a missing key) is unset; otherwise the inner
// codec reads it and describes it in errors.
template <class Inner>
struct OptionalCodec {
  static std::string expected() { return Inner::expected(); }
  template <class T>
  static void read(TextReader& r, std::optional<T>& out) {
    auto c = r.peek_ws();
    // Among JSON values only null starts with "n", so one character decides. At the end of input
    // the inner codec is left to report the failure.
    if (c && *c == 'n') {
      r.eat();
      r.parse_ident("ull");
      out.reset();
      return;
    }
    // Read into a local, so a failing inner read leaves `out` as it was.
    T v{};
    read_text<Inner>(r, v);
    out = std::move(v);
  }
  template <class T>
  static void read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    T inner{};
    Inner::read(v, inner);
    out = std::move(inner);
  }
  template <class T>
  static void write(std::string& out, const std::optional<T>& v) {
    // A codec writes values, not keys, so unset becomes null here; leaving the key out can only be
    // done by the caller.
    if (v) Inner::write(out, *v);
    else out += "null";
  }
  template <class T>
  static Value to_value(const std::optional<T>& v) {
    return v ? Inner::to_value(*v) : Value();
  }
};
// Null is caught before the inner codec runs, so even an optional Value reads null as unset, not
// as a set null.
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// A value whose null reads as the type's default (T{}) in every reader; any
// other value is read by the inner codec. Written as the inner codec writes.
template <class Inner>
struct NullAsDefaultCodec {
  static std::string expected() { return Inner::expected(); }
  template <class T>
  static void read(TextReader& r, T& out) {
    auto c = r.peek_ws();
    if (c && *c == 'n') {
      r.eat();
      r.parse_ident("ull");
      // Replaces whatever `out` held, so a different default put there before the read does not
      // survive a null.
      out = T{};
      return;
    }
    read_text<Inner>(r, out);
  }
  template <class T>
  static void read(const Value& v, T& out) {
    if (v.is_null()) out = T{};
    else Inner::read(v, out);
  }
  template <class T>
  static void write(std::string& out, const T& v) {
    Inner::write(out, v);
  }
  template <class T>
  static Value to_value(const T& v) {
    return Inner::to_value(v);
  }
};

template <class Inner>
struct ListCodec {
  static std::string expected() { return "a sequence"; }
  template <class T>
  static void read(TextReader& r, std::vector<T>& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '[') r.fail_invalid_type(expected());
    // Cleared only once the "[" is seen: a value of the wrong type leaves the old list in place,
    // while a failing element leaves those read before it.
    out.clear();
    // The bracket has only been peeked at, not eaten, unlike the quote of a string; read_array
    // takes it from there.
    read_array(r, [&] {
      // Must live across the loop: next_element uses it to tell the first element from later ones,
      // which need a comma before them.
      bool first = true;
      while (r.next_element(first)) {
        // A fresh item each time, so nothing from one element carries over into the next.
        T item{};
        read_text<Inner>(r, item);
        out.push_back(std::move(item));
      }
    });
  }
  template <class T>
  static void read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) failure::invalid_type(found(v), expected());
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      T item{};
      Inner::read(e, item);
      out.push_back(std::move(item));
    }
  }
  template <class T>
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      // No comma before index 0, so three items give [1,2,3] and an empty list gives [].
      if (i) out += ',';
      Inner::write(out, v[i]);
    }
    out += ']';
  }
  template <class T>
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(Inner::to_value(e));
    return Value(std::move(a));
  }
};
template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// A map from text keys; a key given twice keeps its last value.
template <class Inner>
struct MapCodec {
  static std::string expected() { return "a map"; }
  template <class M>
  static void read(TextReader& r, M& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '{') r.fail_invalid_type(expected());
    // As with lists, the old entries go only after the type is known to fit.
    out.clear();
    std::string key;
    read_object(r, [&] {
      bool first = true;
      while (r.next_key(first, key)) {
        // next_key stops after the key, so the colon has to be taken before the value is read.
        r.parse_colon();
        typename M::mapped_type item{};
        read_text<Inner>(r, item);
        // The key is copied, not moved, because next_key fills the same string again. For
        // {"a":1,"a":2} the second pass overwrites the first and leaves 2.
        out.insert_or_assign(key, std::move(item));
      }
    });
  }
  template <class M>
  static void read(const Value& v, M& out) {
    if (!v.is_object()) failure::invalid_type(found(v), expected());
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      typename M::mapped_type item{};
      Inner::read(e, item);
      out.insert_or_assign(k, std::move(item));
    }
  }
  template <class M>
  static void write(std::string& out, const M& v) {
    out += '{';
    bool first = true;
    // Entries are written in the map's own order, so for std::map the comparator decides the order
    // of keys in the text.
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Inner::write(out, e);
    }
    out += '}';
  }
  template <class M>
  static Value to_value(const M& v) {
    Object o;
    for (const auto& [k, e] : v) o.insert_or_assign(k, Inner::to_value(e));
    return Value(std::move(o));
  }
};
// The comparator is a parameter so that maps with their own key order use this codec too.
template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> : MapCodec<Codec<T>> {};

// A pair, written as a two-element array.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static void read(TextReader& r, std::pair<A, B>& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '[') r.fail_invalid_type(expected());
    // The callback takes exactly two elements and does not ask for a third; what follows them is
    // left to read_array.
    read_array(r, [&] {
      bool first = true;
      // The number reported is the count of elements found: 0 for [] and, below, 1 for [7].
      if (!r.next_element(first)) failure::invalid_length(0, expected());
      read_text<Codec<A>>(r, out.first);
      if (!r.next_element(first)) failure::invalid_length(1, expected());
      read_text<Codec<B>>(r, out.second);
    });
  }
  static void read(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) failure::invalid_type(found(v), expected());
    const Array& a = v.as_array();
    // Lengths are tested between the element reads to match the order of failures from text: a
    // lone element of the wrong type is reported as such, before the missing second one.
    if (a.size() < 1) failure::invalid_length(0, expected());
    Codec<A>::read(a[0], out.first);
    if (a.size() < 2) failure::invalid_length(1, expected());
    Codec<B>::read(a[1], out.second);
    // Tested last, when `out` already holds both elements; [1,2,3] fails here with length 3.
    if (a.size() > 2) failure::invalid_length(a.size(), "fewer elements in array");
  }
  static void write(std::string& out, const std::pair<A, B>& v) {
    out += '[';
    Codec<A>::write(out, v.first);
    out += ',';
    Codec<B>::write(out, v.second);
    out += ']';
  }
  static Value to_value(const std::pair<A, B>& v) {
    return Value(Array{Codec<A>::to_value(v.first), Codec<B>::to_value(v.second)});
  }
};

}  // namespace vurn::domain::json
