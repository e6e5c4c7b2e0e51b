// Our JSON value reader against nlohmann::json: the same texts accepted and
// the same values read. Left out, as known and intended differences: texts
// with NUL bytes or a byte-order mark, nesting deeper than 127, and "-0",
// which we read as a float and nlohmann as the integer 0.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/json/record.h"
#include "fuzz_target.h"

namespace json = vurn::domain::json;
using vurn::fuzz::require;

namespace {

// The deepest nesting of arrays and objects, counted outside strings.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool same(const json::Value& ours, const nlohmann::json& theirs) {
  using Kind = json::Value::Kind;
  switch (ours.kind()) {
    case Kind::kNull: return theirs.is_null();
    case Kind::kBool: return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool();
    case Kind::kUnsigned:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_unsigned();
    case Kind::kSigned:
      return theirs.is_number_integer() && !theirs.is_number_unsigned() &&
             theirs.get<std::int64_t>() == ours.as_signed();
    case Kind::kFloat:
      if (theirs.is_number_float()) return theirs.get<double>() == ours.as_float();
      // "-0": nlohmann reads the integer 0.
      return theirs.is_number_integer() && theirs.get<std::int64_t>() == 0 && ours.as_float() == 0;
    case Kind::kString: return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.as_string();
    case Kind::kArray: {
      if (!theirs.is_array() || theirs.size() != ours.as_array().size()) return false;
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (!same(ours.as_array()[i], theirs[i])) return false;
      }
      return true;
    }
    case Kind::kObject: {
      if (!theirs.is_object() || theirs.size() != ours.as_object().size()) return false;
      for (const auto& [key, member] : ours.as_object()) {
        auto it = theirs.find(key);
        if (it == theirs.end() || !same(member, *it)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vurn::fuzz::as_text(data, size);
  if (text.find('\0') != std::string_view::npos) return 0;
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) return 0;
  if (nesting_depth(text) > 127) return 0;
  auto ours = json::parse(text);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  require(ours.has_value() == !theirs.is_discarded(), "both readers accept the same texts");
  if (ours) require(same(*ours, theirs), "both readers read the same value");
  return 0;
}
