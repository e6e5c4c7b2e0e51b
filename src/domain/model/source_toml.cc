#include "domain/model/source_toml.h"

#include <cstdint>
#include <limits>
#include <string>

namespace vurn::domain::model {
namespace {

// Raised inside the converters only; turned into an Error below.
struct Unwritable {
  std::string text;
};

toml::Item to_item(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull: throw Unwritable{"unsupported None value"};
    case Kind::kBool: return toml::Item(v.as_bool());
    case Kind::kUnsigned:
      if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Unwritable{"u64 value was too large"};
      }
      return toml::Item(static_cast<std::int64_t>(v.as_unsigned()));
    case Kind::kSigned: return toml::Item(v.as_signed());
    case Kind::kFloat: return toml::Item(v.as_float());
    case Kind::kString: return toml::Item(v.as_string());
    case Kind::kArray: {
      toml::Array a;
      a.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) a.push_back(to_item(e));
      return toml::Item(std::move(a));
    }
    case Kind::kObject: {
      toml::Table t;  // json objects iterate in byte order
      for (const auto& [k, e] : v.as_object()) t.set(k, to_item(e));
      return toml::Item(std::move(t));
    }
  }
  throw Unwritable{"unsupported value"};
}

struct Unreadable {
  std::string text;
};

json::Value from_node(const ::toml::node& node) {
  if (const auto* t = node.as_table()) {
    json::Object o;
    for (const auto& [k, e] : *t) o.insert_or_assign(std::string(k.str()), from_node(e));
    return json::Value(std::move(o));
  }
  if (const auto* a = node.as_array()) {
    json::Array out;
    out.reserve(a->size());
    for (const ::toml::node& e : *a) out.push_back(from_node(e));
    return json::Value(std::move(out));
  }
  if (const auto* s = node.as_string()) return json::Value(s->get());
  if (const auto* i = node.as_integer()) return json::Value(i->get());
  if (const auto* f = node.as_floating_point()) return json::Value(f->get());
  if (const auto* b = node.as_boolean()) return json::Value(b->get());
  throw Unreadable{"unsupported TOML value: dates and times have no JSON form"};
}

}  // namespace

Result<toml::Table> source_to_toml(const Source& source) {
  json::Value value = json::to_value(source);
  if (!source.token_hint) value.as_object().erase("token_hint");
  try {
    auto item = to_item(value);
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
    if (k != "revision") table.set(k, v);
  }
  return table;
}

Result<Source> source_from_toml(const ::toml::table& table) {
  try {
    return json::from_value<Source>(from_node(table));
  } catch (Unreadable& u) {
    return fail(std::move(u.text));
  }
}

}  // namespace vurn::domain::model
