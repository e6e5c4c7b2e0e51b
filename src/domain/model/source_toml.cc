/*
 * Converts a Source to a TOML table by way of its JSON value, and reads one back through the
 * general TOML reader. A recursive step turns each JSON value into a TOML item and throws on what
 * cannot be written; the public writer catches that and returns an error, so no partial table gets
 * out.
 */
#include "domain/model/source_toml.h"

#include <cstdint>
#include <string>

#include "domain/toml/json_bridge.h"

namespace vurn::domain::model {
namespace {

// Raised inside the writer only; turned into an Error below. Unlike the
// general bridge, which leaves nulls out, a source is written whole or not at
// all.
struct Unwritable {
  std::string text;
};

toml::Item strict_item(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull: throw Unwritable{"unsupported None value"};
    case Kind::kBool: return toml::Item(v.as_bool());
    case Kind::kUnsigned: {
      // The largest value that fits is 9223372036854775807; one more fails the whole source.
      auto item = toml::integer_item(v.as_unsigned());
      if (!item) throw Unwritable{item.error().message()};
      return *std::move(item);
    }
    case Kind::kSigned: return toml::Item(v.as_signed());
    case Kind::kFloat: return toml::Item(v.as_float());
    case Kind::kString: return toml::Item(v.as_string());
    case Kind::kArray: {
      toml::Array a;
      a.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) a.push_back(strict_item(e));
      return toml::Item(std::move(a));
    }
    case Kind::kObject: {
      toml::Table t;  // json objects iterate in byte order
      for (const auto& [k, e] : v.as_object()) t.set(k, strict_item(e));
      return toml::Item(std::move(t));
    }
  }
  throw Unwritable{"unsupported value"};
}

}  // namespace

Result<toml::Table> source_to_toml(const Source& source) {
  json::Value value = json::to_value(source);
  // Has to come before the conversion, since a null hint would make strict_item throw.
  if (!source.token_hint) value.as_object().erase("token_hint");
  try {
    auto item = strict_item(value);
    // A Source's JSON form is an object, so the top item holds a table.
    return std::get<toml::Table>(std::move(item.v));
  } catch (Unwritable& u) {
    return fail(std::move(u.text));
  }
}

Result<toml::Table> source_to_config_file_table(const Source& source) {
  auto full = source_to_toml(source);
  if (!full) return full;
  toml::Table table;
  for (const auto& [k, v] : full->items()) {
    // Only the top-level key is dropped; a "revision" inside config stays.
    if (k != "revision") table.set(k, v);
  }
  return table;
}

Result<Source> source_from_toml(const ::toml::table& table) {
  return toml::from_toml<Source>(table);
}

}  // namespace vurn::domain::model
