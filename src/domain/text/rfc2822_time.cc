#include "domain/text/rfc2822_time.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vurn::domain::text {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<int> digits(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<int> month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (same_ascii(name, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// The zone's offset east of UTC in minutes.
std::optional<int> zone_minutes(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    const auto hours = digits(zone.substr(1, 2), 2, 2);
    const auto minutes = digits(zone.substr(3, 2), 2, 2);
    if (!hours || !minutes || *minutes > 59) return std::nullopt;
    const int total = *hours * 60 + *minutes;
    return zone[0] == '-' ? -total : total;
  }
  struct Named {
    std::string_view name;
    int minutes;
  };
  static constexpr std::array<Named, 11> kNamed = {{{"UT", 0},
                                                    {"GMT", 0},
                                                    {"Z", 0},
                                                    {"EST", -300},
                                                    {"EDT", -240},
                                                    {"CST", -360},
                                                    {"CDT", -300},
                                                    {"MST", -420},
                                                    {"MDT", -360},
                                                    {"PST", -480},
                                                    {"PDT", -420}}};
  for (const Named& named : kNamed) {
    if (same_ascii(zone, named.name)) return named.minutes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822_ms(std::string_view text) {
  std::vector<std::string_view> words = words_of(text);
  // A trailing comment such as "(CST)" is not part of the date.
  if (!words.empty() && words.back().starts_with('(') && words.back().ends_with(')')) words.pop_back();
  if (!words.empty() && words.front().ends_with(',')) words.erase(words.begin());
  if (words.size() != 5) return std::nullopt;
  const auto day = digits(words[0], 1, 2);
  const auto month = month_of(words[1]);
  const auto year = digits(words[2], 4, 4);
  const auto zone = zone_minutes(words[4]);
  if (!day || !month || !year || !zone) return std::nullopt;
  const std::string_view clock = words[3];
  std::optional<int> hour;
  std::optional<int> minute;
  std::optional<int> second = 0;
  if (clock.size() == 5 && clock[2] == ':') {
    hour = digits(clock.substr(0, 2), 2, 2);
    minute = digits(clock.substr(3, 2), 2, 2);
  } else if (clock.size() == 8 && clock[2] == ':' && clock[5] == ':') {
    hour = digits(clock.substr(0, 2), 2, 2);
    minute = digits(clock.substr(3, 2), 2, 2);
    second = digits(clock.substr(6, 2), 2, 2);
  }
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - std::int64_t{*zone} * 60;
  return seconds * 1000;
}

}  // namespace vurn::domain::text
