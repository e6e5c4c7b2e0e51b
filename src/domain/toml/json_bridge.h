#pragma once
// Between TOML and the JSON model. TOML read by toml++ becomes a JSON value,
// so that records read from TOML go through their JSON readers and give the
// same error texts; records are written to an ordered TOML table from their
// field tables, keys in declaration order.

#include <string>
#include <toml++/toml.h>

#include <optional>
#include <type_traits>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"
#include "domain/toml/document.h"

namespace vurn::domain::toml {

// Tables become objects, integers keep their sign, dates and times become
// their TOML text ("1979-05-27T07:32:00Z").
json::Value to_json(const ::toml::node& node);

// Writing fails as a whole with this text on an unsigned value above the
// largest TOML integer (TOML integers are signed 64-bit); the value is never
// changed to fit.
inline constexpr const char* kIntegerTooLarge = "u64 value was too large";

// A JSON value as a TOML item; nullopt for null (TOML has none). Object
// members keep the byte order of their keys; null members are left out.
Result<std::optional<Item>> item_of(const json::Value& value);

Result<Item> integer_item(std::uint64_t value);
// A 32-bit float as the double of its shortest digits, so that 1.1 is
// written 1.1 rather than 1.100000023841858; it reads back as the same float.
double shortest_double(float value);

template <class T>
Result<std::optional<Item>> to_item(const T& v);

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
struct IsOpenEnum : std::false_type {};
template <class E>
struct IsOpenEnum<json::OpenEnum<E>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C>
struct IsMap<std::map<std::string, T, C>> : std::true_type {};

template <class T>
Result<void> append_fields(Table& table, const T& record) {
  Result<void> result;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!result || json::detail::skipped(f, record)) return;
              auto item = to_item(record.*(f.member));
              if (!item) {
                result = std::unexpected(item.error());
              } else if (*item) {
                table.set(std::string(f.key), **item);
              }
            }(),
            ...);
      },
      json::Record<T>::fields);
  return result;
}

}  // namespace detail

// Unset optional values are left out, as are the fields a record's write
// rules leave out.
template <class T>
Result<std::optional<Item>> to_item(const T& v) {
  using Out = std::optional<Item>;
  if constexpr (std::is_same_v<T, std::string>) {
    return Out(Item(v));
  } else if constexpr (detail::IsOpenEnum<T>::value) {
    return Out(Item(v.text()));
  } else if constexpr (std::is_same_v<T, bool>) {
    return Out(Item(v));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    auto item = integer_item(v);
    if (!item) return std::unexpected(item.error());
    return Out(std::move(*item));
  } else if constexpr (std::is_integral_v<T>) {
    return Out(Item(static_cast<std::int64_t>(v)));
  } else if constexpr (std::is_same_v<T, float>) {
    return Out(Item(shortest_double(v)));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Out(Item(static_cast<double>(v)));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return item_of(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) return Out();
    return to_item(*v);
  } else if constexpr (detail::IsVector<T>::value) {
    Array a;
    for (const auto& e : v) {
      auto item = to_item(e);
      if (!item) return std::unexpected(item.error());
      if (*item) a.push_back(**item);
    }
    return Out(Item(std::move(a)));
  } else if constexpr (detail::IsMap<T>::value) {
    Table t;
    for (const auto& [k, e] : v) {
      auto item = to_item(e);
      if (!item) return std::unexpected(item.error());
      if (*item) t.set(k, **item);
    }
    return Out(Item(std::move(t)));
  } else if constexpr (json::EnumType<T>) {
    return Out(Item(json::EnumCodec<T>::name_of(v)));
  } else if constexpr (json::UnionType<T>) {
    return std::visit(
        [](const auto& alt) -> Result<Out> {
          using A = std::decay_t<decltype(alt)>;
          Table t;
          t.set(std::string(json::Union<T>::tag), Item(json::UnionCodec<T>::template tag_for<A>()));
          if (auto ok = detail::append_fields(t, alt); !ok) return std::unexpected(ok.error());
          return Out(Item(std::move(t)));
        },
        v);
  } else {
    static_assert(json::RecordType<T>, "no TOML form for this type");
    Table t;
    if (auto ok = detail::append_fields(t, v); !ok) return std::unexpected(ok.error());
    return Out(Item(std::move(t)));
  }
}

// A record as a TOML table, keys in declaration order.
template <json::RecordType T>
Result<Table> to_table(const T& record) {
  Table t;
  if (auto ok = detail::append_fields(t, record); !ok) return std::unexpected(ok.error());
  return t;
}

// Reads a record from a TOML table through its JSON reader.
template <class T>
Result<T> from_toml(const ::toml::node& node) {
  return json::from_value<T>(to_json(node));
}

}  // namespace vurn::domain::toml
