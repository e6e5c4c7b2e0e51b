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
//
// Beyond the plain field:
// - WriteRule::kNever: a field that is read but never written.
// - field<NullAsDefaultCodec<Codec<M>>>(...): null reads as M{}.
// - embed(&T::member): the member record's keys stand at the top level of
//   T's object. Readers read T's own keys as they come and set every other
//   member aside; after T's missing-field check the set-aside members are
//   read as the embedded record (its unknown keys skipped, a repeated key a
//   duplicate). A record with an embedded member has no array form.
// - insert_members(object, record): writes a record's keys into an object
//   that another writer is building.
// - Unions: the tag may stand anywhere in the object (a second tag in text is
//   a duplicate); the array form is [tag, fields...], and too many fields
//   fail with "expected N elements in sequence". The variant's fields are
//   read from the members set aside, as is an embedded record: while reading
//   such members a union tag may also be the variant's position (0, 1, ...).

#include <algorithm>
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
  kNever,        // read, never written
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

// A member record whose keys stand at the top level of the enclosing object.
template <class R, class M>
struct EmbedDef {
  using record_type = R;
  using member_type = M;
  static constexpr std::string_view key{};
  static constexpr Presence presence = Presence::kDefaulted;
  M R::*member;
};

template <class R, class M>
constexpr auto embed(M R::*member) {
  return EmbedDef<R, M>{member};
}

template <class F>
inline constexpr bool is_embed_v = false;
template <class R, class M>
inline constexpr bool is_embed_v<EmbedDef<R, M>> = true;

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
constexpr bool has_embedded = std::apply(
    [](const auto&... f) { return (is_embed_v<std::decay_t<decltype(f)>> || ...); },
    Record<T>::fields);

template <class T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Record<T>::fields);
}

// The fields' places in the byte-wise order of their keys, that of an
// object's members.
template <class T>
constexpr auto fields_by_key() {
  constexpr auto keys = field_keys<T>();
  std::array<std::size_t, keys.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// Calls fn(field) for the plain field at `index`.
template <class T, class Fn>
void with_field(std::size_t index, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using F = std::decay_t<decltype(std::get<I>(Record<T>::fields))>;
          if constexpr (!is_embed_v<F>) {
            if (index == I) fn(std::get<I>(Record<T>::fields));
          }
        }(),
        ...);
  }(std::make_index_sequence<field_count<T>>{});
}

// The plain field named `key`, or -1. A record's keys are unique; `hint`,
// the field looked at first, is where a text written in the fields' order
// has the next one.
template <class T>
int field_index(std::string_view key, std::size_t hint = 0) {
  static constexpr auto keys = field_keys<T>();
  static constexpr auto embedded = std::apply(
      [](const auto&... f) {
        return std::array<bool, sizeof...(f)>{is_embed_v<std::decay_t<decltype(f)>>...};
      },
      Record<T>::fields);
  if (hint < keys.size() && !embedded[hint] && keys[hint] == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!embedded[i] && keys[i] == key) return static_cast<int>(i);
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
  if (f.write == WriteRule::kNever) return true;
  const auto& v = rec.*(f.member);
  if (f.write == WriteRule::kSkipIfUnset) {
    if constexpr (requires { v.has_value(); }) return !v.has_value();
  }
  if (f.write == WriteRule::kSkipIfEmpty) {
    if constexpr (requires { v.empty(); }) return v.empty();
  }
  return false;
}

// Members that a reader set aside, in the order they came.
using Members = std::vector<std::pair<std::string, Value>>;

// Non-zero while members set aside are read (see the header comment).
inline thread_local int buffered_depth = 0;
struct BufferedScope {
  BufferedScope() { ++buffered_depth; }
  ~BufferedScope() { --buffered_depth; }
  BufferedScope(const BufferedScope&) = delete;
  BufferedScope& operator=(const BufferedScope&) = delete;
};

}  // namespace detail

template <RecordType T>
struct RecordCodec {
  using R = Record<T>;
  static constexpr std::size_t N = detail::field_count<T>;
  static constexpr bool kEmbeds = detail::has_embedded<T>;
  static_assert(!(kEmbeds && R::deny_unknown), "an embedded record takes the unknown keys");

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

  // Reads the embedded records from the members set aside.
  static void read_embedded(const detail::Members& aside, T& out) {
    detail::BufferedScope buffered;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                if constexpr (is_embed_v<F>) {
                  RecordCodec<typename F::member_type>::read_members(aside, out.*(f.member), true);
                }
              }(),
              ...);
        },
        R::fields);
  }

  // The object form over (key, value) members; `flattened` when the record is
  // embedded in another, which skips its unknown keys.
  template <class Range>
  static void read_members(const Range& members, T& out, bool flattened = false) {
    std::array<bool, N> seen{};
    detail::Members aside;
    for (const auto& [key, member] : members) {
      const int idx = detail::field_index<T>(key);
      if (idx < 0) {
        if constexpr (kEmbeds) aside.emplace_back(key, member);
        else if (R::deny_unknown && !flattened) unknown(key);
        continue;
      }
      if (seen[static_cast<std::size_t>(idx)]) failure::duplicate_field(key);
      seen[static_cast<std::size_t>(idx)] = true;
      detail::with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
        std::decay_t<decltype(f)>::codec::read(member, out.*(f.member));
      });
    }
    check_missing(seen);
    if constexpr (kEmbeds) read_embedded(aside, out);
  }

  // The array form over parsed elements. Too many elements fail with
  // "fewer elements in array", or for a union's variant (`in_sequence`)
  // with "N elements in sequence".
  static void read_elements(const Array& a, T& out, bool in_sequence = false) {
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
    if (a.size() > N) {
      failure::invalid_length(a.size(), in_sequence ? std::to_string(N) + (N == 1 ? " element in sequence"
                                                                                   : " elements in sequence")
                                                    : std::string("fewer elements in array"));
    }
  }

  static void read(TextReader& r, T& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c == '{' || *c == '[') out = reading_base();
    if (*c == '{') {
      std::array<bool, N> seen{};
      detail::Members aside;
      std::string key;
      std::size_t next_field = 0;
      read_object(r, [&] {
        bool first = true;
        while (r.next_key(first, key)) {
          const int idx = detail::field_index<T>(key, next_field);
          if (idx < 0) {
            if (R::deny_unknown) unknown(key);
            r.parse_colon();
            if constexpr (kEmbeds) aside.emplace_back(key, r.parse_value());
            else r.skip_value();
            continue;
          }
          if (seen[static_cast<std::size_t>(idx)]) failure::duplicate_field(key);
          seen[static_cast<std::size_t>(idx)] = true;
          next_field = static_cast<std::size_t>(idx) + 1;
          r.parse_colon();
          detail::with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
            read_text<typename std::decay_t<decltype(f)>::codec>(r, out.*(f.member));
          });
        }
        check_missing(seen);
        if constexpr (kEmbeds) read_embedded(aside, out);
      });
    } else if (*c == '[' && !kEmbeds) {
      if constexpr (!kEmbeds) read_array_text(r, out);
    } else {
      r.fail_invalid_type(expected());
    }
  }

  static void read_array_text(TextReader& r, T& out) {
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
  }

  static void read(const Value& v, T& out) {
    if (v.is_object() || (v.is_array() && !kEmbeds)) out = reading_base();
    if (v.is_object()) {
      read_members(v.as_object(), out);
    } else if (v.is_array() && !kEmbeds) {
      if constexpr (!kEmbeds) read_elements(v.as_array(), out);
    } else {
      failure::invalid_type(found(v), expected());
    }
  }

  // Appends the kept fields as members, without the braces; `first` is false
  // once a member has been written (by the caller or here).
  static void append_members(std::string& out, const T& v, bool& first) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                if constexpr (is_embed_v<F>) {
                  RecordCodec<typename F::member_type>::append_members(out, v.*(f.member), first);
                } else {
                  if (detail::skipped(f, v)) return;
                  if (!first) out += ',';
                  first = false;
                  out += '"';
                  out += f.key;  // keys are plain ASCII
                  out += "\":";
                  F::codec::write(out, v.*(f.member));
                }
              }(),
              ...);
        },
        R::fields);
  }

  // Writes the kept fields as members, without the braces; `first` is false
  // when members (a union's tag) were written before.
  static void write_members(std::string& out, const T& v, bool first) {
    append_members(out, v, first);
  }

  static void write(std::string& out, const T& v) {
    out += '{';
    write_members(out, v, true);
    out += '}';
  }

  static void insert_members(Object& o, const T& v) {
    if constexpr (!detail::has_embedded<T>) {
      // Each member is placed at the end, its keys coming in their order.
      static constexpr auto order = detail::fields_by_key<T>();
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
              const auto& f = std::get<order[I]>(R::fields);
              using F = std::decay_t<decltype(f)>;
              if (!detail::skipped(f, v)) {
                o.insert_or_assign(o.end(), std::string(f.key), F::codec::to_value(v.*(f.member)));
              }
            }(),
            ...);
      }(std::make_index_sequence<order.size()>{});
      return;
    }
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                if constexpr (is_embed_v<F>) {
                  RecordCodec<typename F::member_type>::insert_members(o, v.*(f.member));
                } else if (!detail::skipped(f, v)) {
                  o.insert_or_assign(std::string(f.key), F::codec::to_value(v.*(f.member)));
                }
              }(),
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

  static std::size_t index_of(std::string_view tag) {
    static const auto names = tags();
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == tag) return i;
    }
    failure::unknown_variant(tag, names.data(), names.size());
  }

  // The variant a tag names: a string, or, among members set aside, also
  // the variant's position.
  static std::size_t tag_index(const Value& t) {
    if (t.is_string()) return index_of(t.as_string());
    if (detail::buffered_depth > 0 && t.kind() == Value::Kind::kUnsigned) {
      if (t.as_unsigned() < N) return static_cast<std::size_t>(t.as_unsigned());
      failure::invalid_value(found(t), "variant index 0 <= i < " + std::to_string(N));
    }
    failure::invalid_type(found(t), "variant identifier");
  }

  static std::size_t tag_index(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '"') r.fail_invalid_type("variant identifier");
    r.eat();
    std::string tag;
    r.parse_string(tag);
    return index_of(tag);
  }

  // Reads variant `index` from its fields: members (object form) or
  // elements (array form).
  template <class Rest>
  static void read_variant(std::size_t index, const Rest& rest, V& out) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (index != I) return;
            using A = typename std::decay_t<decltype(std::get<I>(U::alternatives))>::type;
            detail::BufferedScope buffered;
            A variant{};
            if constexpr (std::is_same_v<Rest, Array>) RecordCodec<A>::read_elements(rest, variant, true);
            else RecordCodec<A>::read_members(rest, variant);
            out = std::move(variant);
          }(),
          ...);
    }(std::make_index_sequence<N>{});
  }

  static void read(const Value& v, V& out) {
    if (v.is_object()) {
      std::optional<std::size_t> index;
      detail::Members rest;
      for (const auto& [key, member] : v.as_object()) {
        if (key == U::tag) index = tag_index(member);
        else rest.emplace_back(key, member);
      }
      if (!index) failure::missing_field(U::tag);
      read_variant(*index, rest, out);
    } else if (v.is_array()) {
      const Array& a = v.as_array();
      if (a.empty()) failure::missing_field(U::tag);
      const std::size_t index = tag_index(a[0]);
      read_variant(index, Array(a.begin() + 1, a.end()), out);
    } else {
      failure::invalid_type(found(v), expected());
    }
  }

  static void read(TextReader& r, V& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c == '{') {
      read_object(r, [&] {
        std::optional<std::size_t> index;
        detail::Members rest;
        std::string key;
        bool first = true;
        while (r.next_key(first, key)) {
          if (key == U::tag) {
            if (index) failure::duplicate_field(U::tag);
            r.parse_colon();
            index = tag_index(r);
          } else {
            r.parse_colon();
            rest.emplace_back(key, r.parse_value());
          }
        }
        if (!index) failure::missing_field(U::tag);
        read_variant(*index, rest, out);
      });
    } else if (*c == '[') {
      read_array(r, [&] {
        bool first = true;
        if (!r.next_element(first)) failure::missing_field(U::tag);
        const std::size_t index = tag_index(r);
        Array rest;
        while (r.next_element(first)) rest.push_back(r.parse_value());
        read_variant(index, rest, out);
      });
    } else {
      r.fail_invalid_type(expected());
    }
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

// Writes a record's keys into an object that another writer is building.
template <RecordType T>
void insert_members(Object& o, const T& v) {
  RecordCodec<T>::insert_members(o, v);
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
