#pragma once
// The record framework. A record is a plain struct that declares its JSON
// form once, as a specialisation of Record<T>:
//
//   template <> struct json::Record<SpeechPart> : json::RecordDefaults {
//     static constexpr std::string_view name = "SpeechPart";
//     static constexpr auto fields = std::tuple{
//         json::field("text", &SpeechPart::text),
//         json::field("key", &SpeechPart::key),
//         json::field("welcome", &SpeechPart::welcome)};
//   };
//
// That table drives all five operations: to_text / write_text (keys in
// declaration order), to_value (an object, keys sorted), from_text (with
// positions in error texts) and from_value / next_element. Readers accept the
// object form and the array form (fields in declaration order).
// Enumerations specialise Enum<E>; internally tagged unions (a std::variant
// of records) specialise Union<V>.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/error.h"
#include "domain/json/codec.h"

namespace vurn::domain::json {

enum class Presence {
  kRequired,   // the key must be present
  kOptional,   // a missing key reads as unset; the array form still needs the position
  kDefaulted,  // a missing key or array position keeps the struct's default
};

enum class WriteRule {
  kAlways,
  kSkipIfUnset,  // an unset optional value is left out
  kSkipIfEmpty,  // an empty text, list or map is left out
};

template <class R, class M, class C>
struct FieldDef {
  using record_type = R;
  using member_type = M;
  using codec = C;
  std::string_view key;
  M R::*member;
  Presence presence;
  WriteRule write;
};

// A field whose value type M is handled by Codec<M>, or by C when given
// (SizeCodec for sizes, OptionalCodec<SizeCodec> for optional sizes).
template <class C = void, class R, class M>
constexpr auto field(std::string_view key, M R::*member, Presence presence = Presence::kRequired,
                     WriteRule write = WriteRule::kAlways) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return FieldDef<R, M, Chosen>{key, member, presence, write};
}

template <class T>
struct Record;

struct RecordDefaults {
  // Every field is defaulted, in both forms. Defaulted fields that are not
  // read keep their value in the record's reading base: T{} unless the
  // Record<T> declares `static T missing()` (for records whose "absent key"
  // values differ from the values of a new record).
  static constexpr bool all_defaulted = false;
  // An unknown key fails instead of being skipped.
  static constexpr bool deny_unknown = false;
};

template <class T>
concept RecordType = requires {
  Record<T>::name;
  Record<T>::fields;
};

// One accepted text of an enumeration value; an alias is read, never written.
// A table lists the accepted texts in the order unknown-variant errors name
// them; a value is written as its first non-alias text.
template <class E>
struct EnumName {
  std::string_view text;
  E value;
  bool alias = false;
};

template <class E>
struct Enum;  // static std::span<const EnumName<E>> names()

template <class E>
concept EnumType = requires {
  { Enum<E>::names() } -> std::convertible_to<std::span<const EnumName<E>>>;
};

// One variant of a tagged union: its tag text; the variant record's own
// Record<> name should read "variant Union::Variant".
template <class V>
struct Alternative {
  using type = V;
  std::string_view tag;
};

template <class V>
struct Union;  // name, tag, alternatives: a tuple of Alternative<...>

template <class T>
concept UnionType = requires {
  Union<T>::name;
  Union<T>::tag;
  Union<T>::alternatives;
};

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;

template <class T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Record<T>::fields);
}

// Calls fn(field) for the field at `index`.
template <class T, class Fn>
void with_field(std::size_t index, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (fn(std::get<I>(Record<T>::fields)), 0) : 0), ...);
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T>
int field_index(std::string_view key) {
  static constexpr auto keys = field_keys<T>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class F>
bool defaulted_in_array(const F& f, bool all_defaulted) {
  return all_defaulted || f.presence == Presence::kDefaulted;
}

template <class T>
std::string length_text() {
  const std::size_t n = field_count<T>;
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

template <class F, class R>
bool skipped(const F& f, const R& rec) {
  const auto& v = rec.*(f.member);
  if (f.write == WriteRule::kSkipIfUnset) {
    if constexpr (requires { v.has_value(); }) return !v.has_value();
  }
  if (f.write == WriteRule::kSkipIfEmpty) {
    if constexpr (requires { v.empty(); }) return v.empty();
  }
  return false;
}

}  // namespace detail

template <RecordType T>
struct RecordCodec {
  using R = Record<T>;
  static constexpr std::size_t N = detail::field_count<T>;

  static std::string expected() { return "struct " + std::string(R::name); }

  static T reading_base() {
    if constexpr (requires { R::missing(); }) return R::missing();
    else return T{};
  }

  static void check_missing(const std::array<bool, N>& seen) {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((seen[i] || R::all_defaulted || f.presence != Presence::kRequired
                ? void()
                : failure::missing_field(f.key),
            ++i),
           ...);
        },
        R::fields);
  }

  static void unknown(std::string_view key) {
    static constexpr auto keys = detail::field_keys<T>();
    failure::unknown_field(key, keys.data(), keys.size());
  }

  static void read(TextReader& r, T& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c == '{' || *c == '[') out = reading_base();
    if (*c == '{') {
      std::array<bool, N> seen{};
      std::string key;
      read_object(r, [&] {
        bool first = true;
        while (r.next_key(first, key)) {
          const int idx = detail::field_index<T>(key);
          if (idx < 0) {
            if (R::deny_unknown) unknown(key);
            r.parse_colon();
            r.parse_value();
            continue;
          }
          if (seen[static_cast<std::size_t>(idx)]) failure::duplicate_field(key);
          seen[static_cast<std::size_t>(idx)] = true;
          r.parse_colon();
          detail::with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
            read_text<typename std::decay_t<decltype(f)>::codec>(r, out.*(f.member));
          });
        }
        check_missing(seen);
      });
    } else if (*c == '[') {
      read_array(r, [&] {
        bool first = true;
        bool ended = false;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
              (
                  [&] {
                    if (!ended && !r.next_element(first)) ended = true;
                    if (ended) {
                      if (!detail::defaulted_in_array(f, R::all_defaulted)) {
                        failure::invalid_length(i, detail::length_text<T>());
                      }
                    } else {
                      read_text<typename std::decay_t<decltype(f)>::codec>(r, out.*(f.member));
                    }
                    ++i;
                  }(),
                  ...);
            },
            R::fields);
      });
    } else {
      r.fail_invalid_type(expected());
    }
  }

  static void read(const Value& v, T& out) {
    if (v.is_object() || v.is_array()) out = reading_base();
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (const auto& [key, member] : v.as_object()) {
        const int idx = detail::field_index<T>(key);
        if (idx < 0) {
          if (R::deny_unknown) unknown(key);
          continue;
        }
        seen[static_cast<std::size_t>(idx)] = true;
        detail::with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
          std::decay_t<decltype(f)>::codec::read(member, out.*(f.member));
        });
      }
      check_missing(seen);
    } else if (v.is_array()) {
      const Array& a = v.as_array();
      std::size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (i >= a.size()) {
                    if (!detail::defaulted_in_array(f, R::all_defaulted)) {
                      failure::invalid_length(i, detail::length_text<T>());
                    }
                  } else {
                    std::decay_t<decltype(f)>::codec::read(a[i], out.*(f.member));
                  }
                  ++i;
                }(),
                ...);
          },
          R::fields);
      if (a.size() > N) failure::invalid_length(a.size(), "fewer elements in array");
    } else {
      failure::invalid_type(found(v), expected());
    }
  }

  // Writes the kept fields as members, without the braces; `first` is false
  // when members (a union's tag) were written before.
  static void write_members(std::string& out, const T& v, bool first) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (detail::skipped(f, v)) return;
                if (!first) out += ',';
                first = false;
                out += '"';
                out += f.key;  // keys are plain ASCII
                out += "\":";
                std::decay_t<decltype(f)>::codec::write(out, v.*(f.member));
              }(),
              ...);
        },
        R::fields);
  }

  static void write(std::string& out, const T& v) {
    out += '{';
    write_members(out, v, true);
    out += '}';
  }

  static void insert_members(Object& o, const T& v) {
    std::apply(
        [&](const auto&... f) {
          ((detail::skipped(f, v)
                ? void()
                : void(o.insert_or_assign(std::string(f.key),
                                          std::decay_t<decltype(f)>::codec::to_value(
                                              v.*(f.member))))),
           ...);
        },
        R::fields);
  }

  static Value to_value(const T& v) {
    Object o;
    insert_members(o, v);
    return Value(std::move(o));
  }
};

template <RecordType T>
struct Codec<T> : RecordCodec<T> {};

template <EnumType E>
struct EnumCodec {
  static std::span<const EnumName<E>> table() { return Enum<E>::names(); }

  static std::string expected() { return "string or map"; }

  static std::string_view name_of(E v) {
    for (const auto& n : table()) {
      if (!n.alias && n.value == v) return n.text;
    }
    return {};
  }

  static E lookup(std::string_view name) {
    const auto t = table();
    for (const auto& n : t) {
      if (n.text == name) return n.value;
    }
    std::vector<std::string_view> names;
    for (const auto& n : t) names.push_back(n.text);
    failure::unknown_variant(name, names.data(), names.size());
  }

  static void read(TextReader& r, E& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    std::string text;
    if (*c == '"') {
      r.eat();
      r.parse_string(text);
      out = lookup(text);
      return;
    }
    if (*c != '{') r.fail_at_peek("expected value");
    // {"variant": null}, the map form of a unit variant.
    read_object(r, [&] {
      bool first = true;
      if (!r.next_key(first, text)) r.fail_at_peek("expected value");
      out = lookup(text);
      r.parse_colon();
      auto n = r.peek_ws();
      if (!n || *n != 'n') r.fail_invalid_type("unit variant");
      r.eat();
      r.parse_ident("ull");
    });
  }

  static void read(const Value& v, E& out) {
    if (v.is_string()) {
      out = lookup(v.as_string());
      return;
    }
    if (!v.is_object()) failure::invalid_type(found(v), expected());
    const Object& o = v.as_object();
    if (o.size() != 1) failure::invalid_value("map", "map with a single key");
    out = lookup(o.begin()->first);
    if (!o.begin()->second.is_null()) failure::invalid_type(found(o.begin()->second), "unit variant");
  }

  static void write(std::string& out, E v) { write_string(out, name_of(v)); }
  static Value to_value(E v) { return Value(name_of(v)); }
};

template <EnumType E>
struct Codec<E> : EnumCodec<E> {};

template <UnionType V>
struct UnionCodec {
  using U = Union<V>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(U::alternatives)>>;

  static std::string expected() { return "internally tagged enum " + std::string(U::name); }

  static std::array<std::string_view, N> tags() {
    return std::apply([](const auto&... a) { return std::array<std::string_view, N>{a.tag...}; },
                      U::alternatives);
  }

  // Reads the variant named `tag` from `rest` (object or array form).
  static void read_variant(std::string_view tag, const Value& rest, V& out) {
    bool matched = false;
    std::apply(
        [&](const auto&... a) {
          (
              [&] {
                if (matched || a.tag != tag) return;
                matched = true;
                typename std::decay_t<decltype(a)>::type variant{};
                Codec<typename std::decay_t<decltype(a)>::type>::read(rest, variant);
                out = std::move(variant);
              }(),
              ...);
        },
        U::alternatives);
    if (!matched) {
      const auto names = tags();
      failure::unknown_variant(tag, names.data(), names.size());
    }
  }

  static std::string tag_of(const Value& t) {
    if (!t.is_string()) failure::invalid_type(found(t), "variant identifier");
    return t.as_string();
  }

  static void read(const Value& v, V& out) {
    if (v.is_object()) {
      const Value* t = v.find(U::tag);
      if (!t) failure::missing_field(U::tag);
      const std::string tag = tag_of(*t);
      Object rest = v.as_object();
      rest.erase(std::string(U::tag));
      read_variant(tag, Value(std::move(rest)), out);
    } else if (v.is_array()) {
      const Array& a = v.as_array();
      if (a.empty()) failure::missing_field(U::tag);
      const std::string tag = tag_of(a[0]);
      read_variant(tag, Value(Array(a.begin() + 1, a.end())), out);
    } else {
      failure::invalid_type(found(v), expected());
    }
  }

  static void read(TextReader& r, V& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '{' && *c != '[') r.fail_invalid_type(expected());
    read(r.parse_value(), out);
  }

  static void write(std::string& out, const V& v) {
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          out += "{\"";
          out += U::tag;
          out += "\":";
          write_string(out, tag_for<A>());
          RecordCodec<A>::write_members(out, alt, false);
          out += '}';
        },
        v);
  }

  static Value to_value(const V& v) {
    return std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          Object o;
          RecordCodec<A>::insert_members(o, alt);
          o.insert_or_assign(std::string(U::tag), Value(tag_for<A>()));
          return Value(std::move(o));
        },
        v);
  }

  template <class A>
  static std::string_view tag_for() {
    std::string_view tag;
    std::apply(
        [&](const auto&... a) {
          ((std::is_same_v<typename std::decay_t<decltype(a)>::type, A> ? void(tag = a.tag)
                                                                         : void()),
           ...);
        },
        U::alternatives);
    return tag;
  }
};

template <UnionType V>
struct Codec<V> : UnionCodec<V> {};

// Public operations. Readers return the value or the one error text.

template <class T>
void write_text(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  try {
    read_text<Codec<T>>(r, out);
    r.end();
  } catch (ReadFailure& f) {
    return fail(f.text());
  }
  return out;
}

template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  try {
    Codec<T>::read(v, out);
  } catch (ReadFailure& f) {
    return fail(f.text());
  }
  return out;
}

// Reads array[index] as T and advances index; nullopt past the end.
template <class T>
std::optional<Result<T>> next_element(const Array& array, std::size_t& index) {
  if (index >= array.size()) return std::nullopt;
  return from_value<T>(array[index++]);
}

// Parses any JSON text into a value.
Result<Value> parse(std::string_view text);

}  // namespace vurn::domain::json
