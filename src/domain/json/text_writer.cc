/*
 * Turns values and single floats into JSON text, mostly by appending to a string the caller owns.
 * write_value walks a Value recursively and writes it without whitespace; the indented form is
 * made by a second pass over that compact text, not from the tree. Floats get their shortest
 * digits from std::to_chars in scientific form, and place_digits then chooses between plain and
 * exponent notation.
 */
#include "domain/json/text_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "domain/text/quoted_string.h"

namespace vurn::domain::json {
namespace {

// Places the shortest digits of `sci` (std::to_chars scientific output, as
// "-d.ddde+XX") by the float rule.
void place_digits(std::string& out, std::string_view sci) {
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  // Without the point the digits read as d.ddd times ten to `exp`, so the branches below only have
  // to place a new point.
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const int n = static_cast<int>(digits.size());
  // Plain notation covers exponents -5 to 15; outside that the exponent form is used.
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      // "1.5e-05" gets four zeros after the point: 0.000015.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (exp <= n - 2) {
      // The point falls among the digits: "1.2345e+02" becomes 123.45.
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      out += digits;
      // The digits end before the point, so zeros fill the gap: "1.5e+03" becomes 1500.0. The ".0"
      // keeps it recognisable as a float, which parse_number would otherwise read as an integer.
      out.append(static_cast<std::size_t>(exp - n + 1), '0');
      out += ".0";
    }
    return;
  }
  out += digits[0];
  if (n >= 2) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  // Writing the exponent as an integer drops its padding: "1.5e-07" becomes 1.5e-7.
  out += std::to_string(std::abs(exp));
}

// Needs a finite value, since place_digits looks for an exponent; write_float_impl sorts out the
// others first.
template <class F>
void format_into(std::string& out, F value) {
  if (value == 0) {
    // -0.0 compares equal to 0, so the sign bit is what tells them apart.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Ample room: a long case such as -2.2250738585072014e-308 takes 24 characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  place_digits(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

template <class F>
void write_float_impl(std::string& out, F value) {
  // JSON has no infinity or NaN, so null takes their place.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  format_into(out, value);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  domain::text::append_quoted(out, text, domain::text::kJsonQuoting);
}

void write_float(std::string& out, double value) { write_float_impl(out, value); }
// Kept apart from the double overload so that digits are the shortest for a float: 0.1f gives 0.1,
// where widening first would give 0.10000000149011612.
void write_float(std::string& out, float value) { write_float_impl(out, value); }

std::string format_float(double value) {
  std::string out;
  format_into(out, value);
  return out;
}

std::string format_float(float value) {
  std::string out;
  format_into(out, value);
  return out;
}

// Goes through the float's shortest decimal text, so 0.1f becomes the double 0.1 and not its
// widened value. The plain widening stays as the result if the text cannot be made.
double decimal_value(float value) {
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  double out = value;
  if (written.ec == std::errc()) std::from_chars(digits, written.ptr, out);
  return out;
}

void write_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; break;
    case Value::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
    case Value::Kind::kUnsigned: out += std::to_string(value.as_unsigned()); break;
    case Value::Kind::kSigned: out += std::to_string(value.as_signed()); break;
    case Value::Kind::kFloat: write_float(out, value.as_float()); break;
    case Value::Kind::kString: write_string(out, value.as_string()); break;
    case Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, v);
      }
      out += ']';
      break;
    }
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        write_value(out, v);
      }
      out += '}';
      break;
    }
  }
}

// Indents by two spaces a level and drops whitespace outside strings. Expects well-formed JSON:
// `depth` is unsigned, so a closing byte without its opening one would wrap it.
std::string pretty_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  const auto new_line = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    if (in_string) {
      // A string's text up to its next quote or escape, copied at once.
      std::size_t end = i;
      while (end < compact.size() && compact[end] != '"' && compact[end] != '\\') ++end;
      out.append(compact, i, end - i);
      i = end;
      if (i == compact.size()) break;
      out += compact[i];
      if (compact[i] == '\\') {
        // The byte after a backslash is copied unseen, so an escaped quote does not end the
        // string.
        if (++i < compact.size()) out += compact[i];
      } else {
        in_string = false;
      }
      continue;
    }
    const char c = compact[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': break;
      case '"': in_string = true; out += c; break;
      case '{':
      case '[': {
        out += c;
        const std::size_t next = compact.find_first_not_of(" \t\n\r", i + 1);
        // Empty arrays and objects stay on one line as [] or {}, and jumping to the closing byte
        // skips the case below that would lower `depth`.
        if (next != std::string_view::npos && (compact[next] == '}' || compact[next] == ']')) {
          out += compact[next];
          i = next;
        } else {
          ++depth;
          new_line();
        }
        break;
      }
      case '}':
      // The depth drops before the line break, which lines the closing byte up with the line that
      // opened it.
      case ']': --depth; new_line(); out += c; break;
      case ',': out += c; new_line(); break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

std::string to_pretty_text(const Value& value) { return pretty_text(to_text(value)); }

std::string to_text(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace vurn::domain::json
