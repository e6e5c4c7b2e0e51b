#include "platform/native/native_json.h"

#include <cstdlib>
#include <cstring>

#include "domain/json/record.h"

extern "C" void vurn_win_free(char* text) { std::free(text); }

namespace vurn::platform::native {

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

char* native_text(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

Result<domain::json::Value> parse_native_json(char* text) {
  if (text == nullptr) return fail("Windows adapter returned no data");
  auto value = domain::json::parse(text);
  vurn_win_free(text);
  return value;
}

}  // namespace vurn::platform::native
