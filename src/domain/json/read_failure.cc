/*
 * Builds the error texts the JSON readers share and throws them as ReadFailure. The functions in
 * `failure` format a message and end in raise(), which leaves line and column at 0, so text() adds
 * no position unless one is set before it is called. The found functions describe the offending
 * input, and their result is usually passed as the `found` argument of invalid_type or
 * invalid_value.
 */
#include "domain/json/read_failure.h"

#include "domain/json/text_writer.h"

namespace vurn::domain::json {

std::string ReadFailure::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace failure {

void raise(std::string message) { throw ReadFailure{std::move(message)}; }

void invalid_type(std::string_view found, std::string_view expected) {
  raise("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

void invalid_value(std::string_view found, std::string_view expected) {
  raise("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t length, std::string_view expected) {
  raise("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void missing_field(std::string_view key) { raise("missing field `" + std::string(key) + "`"); }

void duplicate_field(std::string_view key) {
  raise("duplicate field `" + std::string(key) + "`");
}

void unknown_field(std::string_view key, std::initializer_list<std::string_view> names) {
  unknown_field(key, names.begin(), names.size());
}

void unknown_field(std::string_view key, const std::string_view* names, std::size_t count) {
  // raise() does not return, so one_of below never sees a count of 0, for which it would give a
  // bare "one of ".
  if (count == 0) raise("unknown field `" + std::string(key) + "`, there are no fields");
  raise("unknown field `" + std::string(key) + "`, expected " + one_of(names, count));
}

void unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) raise("unknown variant `" + std::string(name) + "`, there are no variants");
  raise("unknown variant `" + std::string(name) + "`, expected " + one_of(names, count));
}

}  // namespace failure

std::string one_of(const std::string_view* names, std::size_t count) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// Quotes and escapes the text so that control characters show up in the message; a text of a,
// newline, b gives string "a\nb" with the newline as backslash and n.
std::string found_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the c < 0x20 test;
    // unsigned, the bytes of multi-byte UTF-8 characters are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string found_unsigned(std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string found_signed(std::int64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string found_float(double f) { return "floating point `" + format_float(f) + "`"; }

std::string found(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUnsigned: return found_unsigned(value.as_unsigned());
    case Value::Kind::kSigned: return found_signed(value.as_signed());
    case Value::Kind::kFloat: return found_float(value.as_float());
    case Value::Kind::kString: return found_string(value.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  // Reached only by a kind outside the enumerators; the switch has no default.
  return "null";
}

}  // namespace vurn::domain::json
