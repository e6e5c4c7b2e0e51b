/*
 * Escapes values and joins them to their keys for log lines.
 */
#include "platform/log/log_field.h"

#include <array>
#include <cstdio>

namespace vurn::platform {

std::string escape_log_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Through a signed char, UTF-8 bytes from 0x80 up would be negative and pass the < 0x20 test;
    // as unsigned they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", byte);
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out;
}

std::string log_field(std::string_view key, std::string_view value) {
  std::string out = " ";
  out += key;
  out += '=';
  out += escape_log_value(value);
  return out;
}

}  // namespace vurn::platform
