#include "domain/mail_policy/validity_duration.h"

#include <optional>

#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

constexpr std::uint64_t kMaxCount = 3600;
constexpr int kTens = 10;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// 0 to 9 for the digit characters, kTens for 十, none for anything else.
std::optional<int> chinese_numeral(char32_t c) {
  switch (c) {
    case U'〇': case U'零': return 0;
    case U'一': return 1;
    case U'二': case U'两': return 2;
    case U'三': return 3;
    case U'四': return 4;
    case U'五': return 5;
    case U'六': return 6;
    case U'七': return 7;
    case U'八': return 8;
    case U'九': return 9;
    case U'十': return kTens;
    default: return std::nullopt;
  }
}

// The value of the Chinese numeral that ends `before`: 五, 十, 十五, 三十, 三十五.
std::optional<std::uint64_t> trailing_chinese_number(std::string_view before) {
  std::vector<int> run;  // nearest to the unit first
  for (std::size_t end = before.size(); end > 0;) {
    text::DecodedChar c = text::decode_before(before, end);
    std::optional<int> value = chinese_numeral(c.value);
    if (!value) break;
    run.push_back(*value);
    end -= c.length;
    if (run.size() > 3) return std::nullopt;
  }
  auto digit = [](int v) { return v != kTens; };
  switch (run.size()) {
    case 1:
      return static_cast<std::uint64_t>(run[0]);
    case 2:  // reversed: run[1] is written first
      if (run[1] == kTens && digit(run[0])) return static_cast<std::uint64_t>(kTens + run[0]);
      if (digit(run[1]) && run[0] == kTens) return static_cast<std::uint64_t>(kTens * run[1]);
      return std::nullopt;
    case 3:
      if (digit(run[2]) && run[1] == kTens && digit(run[0])) {
        return static_cast<std::uint64_t>(kTens * run[2] + run[0]);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The number written right before a unit, or none when the occurrence does
// not count.
std::optional<std::uint64_t> count_before(std::string_view before, bool ascii_unit) {
  std::size_t digits_start = before.size();
  while (digits_start > 0 && is_ascii_digit(before[digits_start - 1])) --digits_start;
  if (digits_start == before.size()) {
    if (before.empty()) return std::nullopt;
    return trailing_chinese_number(before);
  }
  // "abc5min" is an identifier, not a period.
  if (ascii_unit && digits_start > 0 && is_ascii_letter(before[digits_start - 1])) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = digits_start; i < before.size(); ++i) {
    const auto d = static_cast<std::uint64_t>(before[i] - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Without the measure word 个 and the white space that end `before`.
std::string_view trim_counter(std::string_view before) {
  while (before.ends_with("个")) before.remove_suffix(std::string_view("个").size());
  return text::trim_white_space_end(before);
}

}  // namespace

std::vector<std::uint64_t> parse_validity_duration(std::string_view text) {
  const std::string lower = text::unicode_lowercase(text);
  const std::string_view haystack = lower;
  std::vector<std::uint64_t> periods;
  for (const ValidityUnit& unit : VALIDITY_UNITS) {
    const bool ascii_unit = is_ascii(unit.text);
    for (std::size_t pos = haystack.find(unit.text); pos != std::string_view::npos;
         pos = haystack.find(unit.text, pos + unit.text.size())) {
      const std::size_t after = pos + unit.text.size();
      // "min" inside "minutes", "hr" inside "hrs".
      if (ascii_unit && after < haystack.size() && is_ascii_letter(haystack[after])) continue;
      std::string_view before = text::trim_white_space_end(haystack.substr(0, pos));
      if (unit.text == "小时") {
        // 两个小时 is two hours; 半小时 and 半个小时 are half an hour, 一个半小时
        // an hour and a half.
        before = trim_counter(before);
        if (before.ends_with("半")) {
          before.remove_suffix(std::string_view("半").size());
          std::optional<std::uint64_t> hours = count_before(trim_counter(before), false);
          const bool counted = hours && *hours >= 1 && *hours <= kMaxCount;
          periods.push_back((counted ? *hours * unit.seconds : 0) + unit.seconds / 2);
          continue;
        }
      }
      std::optional<std::uint64_t> count = count_before(before, ascii_unit);
      if (count && *count >= 1 && *count <= kMaxCount) periods.push_back(*count * unit.seconds);
    }
  }
  return periods;
}

}  // namespace vurn::domain::mail_policy
