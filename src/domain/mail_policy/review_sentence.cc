/*
 * Builds the sentence spoken for one mail. The date text is reduced to a calendar date, tried as
 * RFC 2822 first and RFC 3339 second, while sender and summary go through mail_spoken_intro; the
 * language then picks the wording that joins the two. A date text that fits neither form costs
 * only the date part, never the sentence.
 */
#include "domain/mail_policy/review_sentence.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

#include "domain/mail_policy/spoken_intro.h"
#include "domain/text/ascii_digits.h"
#include "domain/text/rfc3339_time.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

void skip_spaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// In a numeric zone, zone[3] is the tens digit of the minutes, so "+0530" passes and "+0560"
// fails, while the hours are not limited. Names match in upper case only, and the whole of `zone`
// must match, so "+0000 (UTC)" is refused.
bool is_rfc2822_zone(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    return std::all_of(zone.begin() + 1, zone.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           zone[3] <= '5';
  }
  for (std::string_view name : {"UT", "GMT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT", "Z"}) {
    if (zone == name) return true;
  }
  return false;
}

// "[Www, ]D Mmm YYYY HH:MM[:SS] zone": the calendar date as written.
std::optional<std::chrono::year_month_day> rfc2822_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  text = text::trim_white_space(text);
  std::size_t at = 0;
  // Without a comma there is no weekday to check. With one, the name must be a known weekday, but
  // it is not compared with the date that follows.
  if (auto comma = text.find(','); comma != std::string_view::npos) {
    static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (std::ranges::find(kDays, text::trim_white_space(text.substr(0, comma))) == kDays.end()) {
      return std::nullopt;
    }
    at = comma + 1;
  }
  skip_spaces(text, at);
  auto day = text::read_ascii_digits(text, at, 1, 2);
  skip_spaces(text, at);
  if (!day || at + 3 > text.size()) return std::nullopt;
  auto month = std::ranges::find(kMonths, text.substr(at, 3));
  if (month == kMonths.end()) return std::nullopt;
  at += 3;
  skip_spaces(text, at);
  auto year = text::read_ascii_digits(text, at, 4, 4);
  skip_spaces(text, at);
  auto hour = text::read_ascii_digits(text, at, 2, 2);
  // The size test must come before the indexing, and the post-increment steps over the colon to
  // the minutes.
  if (!year || !hour || at >= text.size() || text[at++] != ':') return std::nullopt;
  auto minute = text::read_ascii_digits(text, at, 2, 2);
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  if (at < text.size() && text[at] == ':') {
    ++at;
    auto second = text::read_ascii_digits(text, at, 2, 2);
    // 60 is let through for a leap second.
    if (!second || *second > 60) return std::nullopt;
  }
  skip_spaces(text, at);
  if (!is_rfc2822_zone(text.substr(at))) return std::nullopt;
  // The month index counts from 0, so "Mar" at index 2 becomes month 3. ok() then rejects days the
  // month lacks, such as 31 Apr or 29 Feb outside a leap year.
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The mail's calendar date as YYYY-MM-DD, or none.
std::optional<std::string> mail_calendar_date(std::string_view date) {
  if (auto parsed = rfc2822_date(date)) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(parsed->year()),
                  static_cast<unsigned>(parsed->month()), static_cast<unsigned>(parsed->day()));
    return std::string(out);
  }
  // An RFC 3339 text starts with its own calendar date.
  if (text::parse_rfc3339_ms(date)) return std::string(date.substr(0, 10));
  return std::nullopt;
}

}  // namespace

std::string header_only_summary(std::string_view language, std::string_view sender, std::string_view summary,
                                bool body_unavailable, std::string_view mail_date) {
  const std::string intro = mail_spoken_intro(language, sender, summary);
  const auto date = mail_calendar_date(mail_date);
  std::string out;
  // The match is exact: "en-US" or an empty language gets the Chinese sentence.
  if (language == "en") {
    out = "In a historical email";
    if (date) out += " dated " + *date;
    out += ", " + intro;
    if (body_unavailable) out += " Only the subject and sender were available.";
  } else {
    // Here a missing date is replaced rather than dropped, since the phrase needs a word in that
    // place: "在此前的历史邮件中，".
    out = "在" + date.value_or("此前") + "的历史邮件中，" + intro;
    if (body_unavailable) out += "仅有标题和发件人，正文暂不可用。";
  }
  return out;
}

}  // namespace vurn::domain::mail_policy
