/*
 * Converts parsed TOML nodes to JSON values, and JSON values to items of the ordered TOML table.
 * Both directions recurse through containers; only the one towards TOML can fail, and it passes
 * the first error straight up. A round trip is not exact, since dates come back as strings and
 * nulls disappear.
 */
#include "domain/toml/json_bridge.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "domain/json/text_writer.h"

namespace vurn::domain::toml {
namespace {

template <class T>
std::string text_of(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

Result<Item> integer_item(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The check must precede the cast: 9223372036854775807 passes, while one more would turn
  // negative when cast to a signed value.
  if (value > kMax) return fail(kIntegerTooLarge);
  return Item(static_cast<std::int64_t>(value));
}

double shortest_double(float value) {
  // Infinities and NaN have no decimal digits to parse back, so they are widened directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  // A direct cast would carry the float's rounding error into the double, so the value goes
  // through its decimal text instead.
  const std::string digits = json::format_float(value);
  double out = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return out;
}

json::Value to_json(const ::toml::node& node) {
  switch (node.type()) {
    case ::toml::node_type::table: {
      json::Object o;
      for (const auto& [k, v] : *node.as_table()) o.insert_or_assign(std::string(k.str()), to_json(v));
      return json::Value(std::move(o));
    }
    case ::toml::node_type::array: {
      json::Array a;
      for (const auto& v : *node.as_array()) a.push_back(to_json(v));
      return json::Value(std::move(a));
    }
    case ::toml::node_type::string: return json::Value(node.as_string()->get());
    case ::toml::node_type::integer: return json::Value(node.as_integer()->get());
    case ::toml::node_type::floating_point: return json::Value(node.as_floating_point()->get());
    case ::toml::node_type::boolean: return json::Value(node.as_boolean()->get());
    case ::toml::node_type::date: return json::Value(text_of(node.as_date()->get()));
    case ::toml::node_type::time: return json::Value(text_of(node.as_time()->get()));
    case ::toml::node_type::date_time: return json::Value(text_of(node.as_date_time()->get()));
    // A node without a type becomes the default JSON value below.
    case ::toml::node_type::none: break;
  }
  return json::Value();
}

Result<std::optional<Item>> item_of(const json::Value& value) {
  using Out = std::optional<Item>;
  switch (value.kind()) {
    case json::Value::Kind::kNull: return Out();
    case json::Value::Kind::kBool: return Out(Item(value.as_bool()));
    case json::Value::Kind::kUnsigned: {
      // This is the one scalar kind that can fail, as its range goes beyond that of TOML integers.
      auto item = integer_item(value.as_unsigned());
      if (!item) return std::unexpected(item.error());
      return Out(std::move(*item));
    }
    case json::Value::Kind::kSigned: return Out(Item(value.as_signed()));
    case json::Value::Kind::kFloat: return Out(Item(value.as_float()));
    case json::Value::Kind::kString: return Out(Item(value.as_string()));
    case json::Value::Kind::kArray: {
      Array a;
      for (const auto& e : value.as_array()) {
        auto item = item_of(e);
        if (!item) return std::unexpected(item.error());
        // The outer result holds the error and the inner optional marks null. A dropped null moves
        // later elements forward: [1, null, 2] becomes [1, 2].
        if (*item) a.push_back(**item);
      }
      return Out(Item(std::move(a)));
    }
    case json::Value::Kind::kObject: {
      Table t;
      for (const auto& [k, e] : value.as_object()) {
        auto item = item_of(e);
        if (!item) return std::unexpected(item.error());
        if (*item) t.set(k, **item);
      }
      return Out(Item(std::move(t)));
    }
  }
  return Out();
}

}  // namespace vurn::domain::toml
