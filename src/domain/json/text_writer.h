#pragma once
// Compact JSON text output: no whitespace, minimal string escapes, and the
// float rule (shortest round-trip digits; fixed notation for decimal
// exponents -5..15, exponent notation otherwise; non-finite as null).

#include <string>
#include <string_view>

#include "domain/json/value.h"

namespace vurn::domain::json {

void write_string(std::string& out, std::string_view text);
// Writes `null` for a non-finite value.
void write_float(std::string& out, double value);
void write_float(std::string& out, float value);
// The float rule's digits for a finite value ("1.0", "1e+16", "-0.0").
std::string format_float(double value);
std::string format_float(float value);
// The 64-bit float nearest to the digits of a finite `value` (0.85F gives
// 0.85, where widening gives 0.8500000238418579): what a 32-bit float's
// text says, as a number.
double decimal_value(float value);

void write_value(std::string& out, const Value& value);
std::string to_text(const Value& value);
// The pretty form: one member or element per line, two spaces of indentation
// per level, "key": value; empty objects and arrays stay {} and [].
std::string to_pretty_text(const Value& value);
// The pretty form of JSON text (compact as this writer or a record's
// produced it; white space between its tokens is dropped), members in the
// order the text has them.
std::string pretty_text(std::string_view compact);

}  // namespace vurn::domain::json
