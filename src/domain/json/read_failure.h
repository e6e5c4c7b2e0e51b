#pragma once
// ReadFailure: the one error a JSON reader produces. Thrown inside the JSON
// readers only and turned into an Error at their public entry points; it never
// leaves this module.

#include <cstddef>
#include <string>
#include <string_view>

#include "domain/json/value.h"

namespace vurn::domain::json {

struct ReadFailure {
  std::string message;
  std::size_t line = 0;  // 0 while the failure has no position in a text
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message with " at line L column C" when it has a position.
  std::string text() const;
};

// Error texts shared by every reader.
namespace failure {
[[noreturn]] void raise(std::string message);
[[noreturn]] void invalid_type(std::string_view found, std::string_view expected);
[[noreturn]] void invalid_value(std::string_view found, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
// `names` lists the accepted names; empty gives the "there are no ..." forms.
[[noreturn]] void unknown_field(std::string_view key, std::initializer_list<std::string_view> names);
[[noreturn]] void unknown_field(std::string_view key, const std::string_view* names, std::size_t count);
[[noreturn]] void unknown_variant(std::string_view name, const std::string_view* names,
                                  std::size_t count);
}  // namespace failure

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

// Descriptions of what a reader found, as error texts give them.
std::string found_string(std::string_view text);  // string "..."
std::string found_unsigned(std::uint64_t n);
std::string found_signed(std::int64_t n);
std::string found_float(double f);
std::string found(const Value& value);

}  // namespace vurn::domain::json
