/*
 * Finds numbered brace placeholders in a text, either to substitute arguments or to collect the
 * numbers used. Both walks go from one opening brace to the next and rely on placeholder_at, which
 * takes the text up to the nearest closing brace and accepts it only if decimal can read it. A
 * brace that fails is ordinary text, and the search resumes one byte after it.
 */
#include "domain/ui_language/placeholders.h"

#include <limits>

namespace vurn::domain::ui_language {
namespace {

std::optional<std::uint64_t> decimal(std::string_view name) {
  // One sign is dropped, so "+1" reads as 1, while "+" and "++1" are refused.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 still fits and
    // gives the maximum, but a digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<Placeholder> placeholder_at(std::string_view text, std::size_t open) {
  const std::size_t close = text.find('}', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const auto number = decimal(text.substr(open + 1, close - open - 1));
  if (!number) return std::nullopt;
  return Placeholder{*number, close};
}

std::string fill_placeholders(std::string_view text, std::span<const std::string_view> arguments) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const auto placeholder = placeholder_at(text, open);
    if (placeholder && placeholder->number < arguments.size()) {
      // The walk moves on in `text`, not in `out`, so braces inside an argument are not expanded.
      out.append(arguments[placeholder->number]);
      pos = placeholder->close + 1;
    } else {
      // Only the brace is copied, so a placeholder right behind it is still found: "{{0}" with
      // argument x gives "{x".
      out.push_back('{');
      pos = open + 1;
    }
  }
  return out;
}

std::set<std::uint64_t> placeholder_numbers(std::string_view text) {
  std::set<std::uint64_t> numbers;
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    if (const auto placeholder = placeholder_at(text, open)) {
      numbers.insert(placeholder->number);
      continue;
    }
    // A plural form: "{N|singular|plural}".
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view body = text.substr(open + 1, close - open - 1);
    const std::size_t bar = body.find('|');
    // A plural form needs two bars: "{0|item|items}" counts as a use of 0, "{0|item}" does not.
    if (bar == std::string_view::npos || body.find('|', bar + 1) == std::string_view::npos) continue;
    if (const auto number = decimal(body.substr(0, bar))) numbers.insert(*number);
  }
  return numbers;
}

}  // namespace vurn::domain::ui_language
