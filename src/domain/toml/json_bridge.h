#pragma once
// Between TOML and the JSON model. TOML read by toml++ becomes a JSON value,
// so that records read from TOML go through their JSON readers and give the
// same error texts; records are written to an ordered TOML table from their
// field tables, keys in declaration order.

#include <string>
#include <toml++/toml.h>

#include <optional>
#include <type_traits>

#include "domain/json/record.h"
#include "domain/toml/document.h"

namespace vurn::domain::toml {

// Tables become objects, integers keep their sign, dates and times become
// their TOML text ("1979-05-27T07:32:00Z").
json::Value to_json(const ::toml::node& node);

// A JSON value as a TOML item; nullopt for null (TOML has none). Object
// members keep the byte order of their keys; null members are left out.
std::optional<Item> item_of(const json::Value& value);

// TOML integers are signed 64-bit: a larger unsigned value is written as
// the largest TOML integer rather than wrapping to a negative one.
std::int64_t clamped_integer(std::uint64_t value);
// A 32-bit float as the double of its shortest digits, so that 1.1 is
// written 1.1 rather than 1.100000023841858; it reads back as the same float.
double shortest_double(float value);

template <class T>
std::optional<Item> to_item(const T& v);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C>
struct IsMap<std::map<std::string, T, C>> : std::true_type {};

template <class T>
void append_fields(Table& table, const T& record) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (json::detail::skipped(f, record)) return;
              if (auto item = to_item(record.*(f.member))) table.set(std::string(f.key), *item);
            }(),
            ...);
      },
      json::Record<T>::fields);
}

}  // namespace detail

// Unset optional values are left out, as are the fields a record's write
// rules leave out.
template <class T>
std::optional<Item> to_item(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Item(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Item(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return Item(clamped_integer(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Item(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    return Item(shortest_double(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Item(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return item_of(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) return std::nullopt;
    return to_item(*v);
  } else if constexpr (detail::IsVector<T>::value) {
    Array a;
    for (const auto& e : v) {
      if (auto item = to_item(e)) a.push_back(*item);
    }
    return Item(std::move(a));
  } else if constexpr (detail::IsMap<T>::value) {
    Table t;
    for (const auto& [k, e] : v) {
      if (auto item = to_item(e)) t.set(k, *item);
    }
    return Item(std::move(t));
  } else if constexpr (json::EnumType<T>) {
    return Item(json::EnumCodec<T>::name_of(v));
  } else if constexpr (json::UnionType<T>) {
    return std::visit(
        [](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          Table t;
          t.set(std::string(json::Union<T>::tag), Item(json::UnionCodec<T>::template tag_for<A>()));
          detail::append_fields(t, alt);
          return std::optional<Item>(Item(std::move(t)));
        },
        v);
  } else {
    static_assert(json::RecordType<T>, "no TOML form for this type");
    Table t;
    detail::append_fields(t, v);
    return Item(std::move(t));
  }
}

// A record as a TOML table, keys in declaration order.
template <json::RecordType T>
Table to_table(const T& record) {
  Table t;
  detail::append_fields(t, record);
  return t;
}

// Reads a record from a TOML table through its JSON reader.
template <class T>
Result<T> from_toml(const ::toml::node& node) {
  return json::from_value<T>(to_json(node));
}

}  // namespace vurn::domain::toml
