/*
 * Decides whether an answer may stand as key points for the numbered sources, and turns it into
 * ReadingPoint values. validate_reading_points first finds the list, then checks each point alone:
 * lengths, language, copied text, evidence and links. Only then does it look across the points,
 * asking that each source is cited and that its dates, numbers, negations and conditions survive
 * in the points citing it. Helpers reduce text to sets, so that one side can be tested for
 * containing the other. The first failed check ends the validation with its text, and no partial
 * list is returned.
 */
#include "integrations/reading/point_validation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "domain/content/links_and_addresses.h"
#include "domain/content/utf8_text.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::integrations::reading {
namespace {

namespace json = domain::json;
using domain::model::ReadingPoint;

// The limits themselves are still allowed: a topic of 60 characters passes, one of 61 fails.
// Characters are counted with char_count, while the tracking value is measured in bytes.
constexpr std::size_t kMaxTopicChars = 60;
constexpr std::size_t kMaxSummaryChars = 1000;
constexpr std::size_t kCopyCheckChars = 80;
constexpr std::size_t kMaxEvidence = 512;
constexpr std::size_t kMaxTrackingValueBytes = 24;

// Matched as substrings of lowercased text, so spaces inside an entry act as word borders: " if "
// does not match "gift".
constexpr std::array<std::string_view, 18> kConditionWords = {
    "unless", " if ", "before ", "only if", "prior approval", "after approval", "除非", "条件", "之前",
    "前",     "如有", "只有",    "未经",    "需经",           "需先",           "仅在", "才能", "才可"};
// Both lists mix English and Chinese because a source and its points may differ in language. "未经"
// stands in both, so one occurrence counts as a condition and as a negation.
constexpr std::array<std::string_view, 17> kNegationWords = {
    " not ", " cannot ", "don't ", "don\u2019t ", "without ", "禁止", "不应", "未经", "never ",
    "no payment", "不得", "不要", "不能", "无需", "不必", "未获", "不可"};

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every link and address of `text` replaced by `with`, the longest first so
// that a link is never cut by a shorter one it starts with.
std::string replace_links(std::string_view text, std::string_view with) {
  const auto found = domain::content::extract_links_and_addresses(text);
  std::vector<std::string> links(found.begin(), found.end());
  std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& link : links) {
    // The search resumes after the inserted text, so the replacement itself is not scanned again.
    for (auto at = out.find(link); at != std::string::npos; at = out.find(link, at + with.size())) {
      out.replace(at, link.size(), with);
    }
  }
  return out;
}

bool valid_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  // February is listed with 29 days and corrected below: the 29th passes for 2024 and 2000, but
  // not for 1900 or 2023.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[static_cast<std::size_t>(month - 1)]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string date_text(int year, int month, int day) {
  char out[36];  // room for any three ints, so the text is never cut short
  // Zero padding gives each date one spelling: "2024/3/5" and "March 5, 2024" both end as
  // "2024-03-05" and compare equal.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
  return out;
}

// A full or three-letter month name in any letter case: 1 to 12, or 0.
int month_of(std::string_view word) {
  const std::string lower = domain::text::ascii_lowercase(word);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // Nothing between three letters and the full name matches: "Sep" and "september" give 9,
    // "sept" gives 0.
    if (lower == kMonths[i] || (lower.size() == 3 && kMonths[i].substr(0, 3) == lower)) {
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

// 1 to `max_digits` ASCII digits, the whole word.
std::optional<int> digits_of(std::string_view word, std::size_t min_digits, std::size_t max_digits) {
  // The upper length also bounds the value: callers here allow at most 4 digits, so the int cannot
  // overflow.
  if (word.size() < min_digits || word.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct Date {
  int year;
  int month;
  int day;
};

// "%B %d %Y" and "%b %d %Y", then "%d %B %Y" and "%d %b %Y".
std::optional<Date> english_date(std::string_view a, std::string_view b, std::string_view c) {
  const auto year = digits_of(c, 4, 4);
  if (!year) return std::nullopt;
  // A 0 from month_of counts as false, so "5 March 2024" falls through to the second branch. An
  // impossible day such as April 31 gives no date in either order.
  if (int month = month_of(a)) {
    if (auto day = digits_of(b, 1, 2); day && valid_date(*year, month, *day)) return Date{*year, month, *day};
  }
  if (int month = month_of(b)) {
    if (auto day = digits_of(a, 1, 2); day && valid_date(*year, month, *day)) return Date{*year, month, *day};
  }
  return std::nullopt;
}

// The word without the characters that are not letters or digits at its ends.
std::string_view trim_word(std::string_view word) {
  while (!word.empty()) {
    // Decodes whole characters, so multi-byte punctuation is removed complete and never split.
    // "(March" becomes "March", and a word made only of marks ends empty.
    auto first = domain::text::decode_at(word, 0);
    if (domain::content::is_alphanumeric(first.value)) break;
    word.remove_prefix(first.length);
  }
  while (!word.empty()) {
    auto last = domain::text::decode_before(word, word.size());
    if (domain::content::is_alphanumeric(last.value)) break;
    word.remove_suffix(last.length);
  }
  return word;
}

// The separators of a numeric date run.
std::size_t separator_length(std::string_view text, std::size_t at) {
  // The result is a byte count: 1 for the ASCII marks, 3 for each Chinese mark in UTF-8. `at` must
  // lie inside the text, because text[at] is read directly.
  if (text[at] == '-' || text[at] == '/') return 1;
  for (std::string_view mark : {"年", "月", "日"}) {
    if (text.substr(at, mark.size()) == mark) return mark.size();
  }
  return 0;
}

// "%Y{a}%m{b}%d{c}" over the whole run.
std::optional<Date> numeric_date(std::string_view run) {
  struct Form {
    std::string_view first, second, end;
  };
  // Each form starts again from the full run, and marks of different forms cannot be mixed:
  // "2024-3-5" and "2024年3月5日" parse, "2024-3/5" does not. Nothing may remain after the day, so
  // "2024-3-5-1" gives no date.
  for (const Form& form : {Form{"-", "-", ""}, Form{"/", "/", ""}, Form{"年", "月", "日"}}) {
    std::string_view rest = run;
    auto take_number = [&](std::size_t max_digits) -> std::optional<int> {
      std::size_t n = 0;
      while (n < rest.size() && n < max_digits && is_ascii_digit(rest[n])) ++n;
      auto value = digits_of(rest.substr(0, n), 1, max_digits);
      rest.remove_prefix(n);
      return value;
    };
    auto take = [&](std::string_view mark) {
      if (rest.substr(0, mark.size()) != mark) return false;
      rest.remove_prefix(mark.size());
      return true;
    };
    auto year = take_number(4);
    if (!year || !take(form.first)) continue;
    auto month = take_number(2);
    if (!month || !take(form.second)) continue;
    auto day = take_number(2);
    if (!day || !take(form.end) || !rest.empty()) continue;
    if (valid_date(*year, *month, *day)) return Date{*year, *month, *day};
  }
  return std::nullopt;
}

// The covered parts of one source's text and of the points citing it.
bool details_kept(std::string_view source, std::string_view covering) {
  const DateTokens source_dates = date_tokens(strip_links(source));
  const DateTokens covering_dates = date_tokens(strip_links(covering));
  // A one-way test: the points may hold further dates, but each date found in the source must be
  // among theirs.
  if (!std::includes(covering_dates.dates.begin(), covering_dates.dates.end(), source_dates.dates.begin(),
                     source_dates.dates.end())) {
    return false;
  }
  // The augmented texts also carry the month of an English date as a number. A source with
  // "2024年3月5日" is thus matched by "March 5, 2024", since both give 2024, 3 and 5.
  const auto source_numbers = number_tokens(source_dates.augmented);
  const auto covering_numbers = number_tokens(covering_dates.augmented);
  if (!std::includes(covering_numbers.begin(), covering_numbers.end(), source_numbers.begin(),
                     source_numbers.end())) {
    return false;
  }
  // Any word of the list satisfies the rule, not necessarily the same one, so "do not" in an
  // English source may be kept as "不得".
  if (has_negation_words(source) && !has_negation_words(covering)) return false;
  return !(has_condition_words(source) && !has_condition_words(covering));
}

// The language rule on a point text without its links.
bool in_language(std::string_view point_text, std::string_view language) {
  // Links are removed first, so that the letters of a long URL do not count towards the language.
  const std::string text = replace_links(point_text, "");
  std::size_t cjk = 0;
  std::size_t letters = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto c = domain::text::decode_at(text, at);
    if (c.value >= 0x3400 && c.value <= 0x9FFF) ++cjk;
    if (c.length == 1 && is_ascii_letter(text[at])) ++letters;
    at += c.length;
  }
  // For "zh", 5 characters in the CJK range allow at most 15 ASCII letters; otherwise 15 letters
  // allow at most 5 such characters. Exactly 5 and 15 therefore pass both ways. Very short texts
  // fail for lack of 4 CJK characters or 8 letters.
  if (language == "zh") return cjk >= 4 && 3 * cjk >= letters;
  return letters >= 8 && letters >= 3 * cjk;
}

// Accepts a bare array, an object with a `points` array, a `reading_points` array when `points` is
// absent, or a lone point object. The lone point is wrapped in `single`, which the caller must
// keep alive because the returned pointer leads into it.
const json::Array* point_list(const json::Value& answer, std::optional<json::Value>& single) {
  if (answer.is_array()) return &answer.as_array();
  if (!answer.is_object()) return nullptr;
  const json::Value* points = answer.find("points");
  if (points && points->is_array()) return &points->as_array();
  if (!points) {
    if (const json::Value* listed = answer.find("reading_points"); listed && listed->is_array()) {
      return &listed->as_array();
    }
  }
  const json::Value* topic = answer.find("topic");
  const json::Value* summary = answer.find("summary");
  if (topic && topic->is_string() && summary && summary->is_string()) {
    single = json::Value(json::Array{answer});
    return &single->as_array();
  }
  return nullptr;
}

// A missing member, a member that is no string and an item that is no object all read as an empty
// string, which leaves the refusal to the caller's checks.
std::string text_member(const json::Value& point, std::string_view key) {
  if (!point.is_object()) return {};
  const json::Value* value = point.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

const ReadingSource* source_of(const std::vector<ReadingSource>& sources, std::uint64_t index) {
  for (const ReadingSource& source : sources) {
    if (source.index == index) return &source;
  }
  return nullptr;
}

}  // namespace

bool has_condition_words(std::string_view text) {
  const std::string lower = domain::text::unicode_lowercase(text);
  return std::any_of(kConditionWords.begin(), kConditionWords.end(),
                     [&](std::string_view word) { return contains(lower, word); });
}

bool has_negation_words(std::string_view text) {
  // The padding lets entries with border spaces match at either end of the text: "Not now" becomes
  // " not now ".
  const std::string lower = " " + domain::text::unicode_lowercase(text) + " ";
  return std::any_of(kNegationWords.begin(), kNegationWords.end(),
                     [&](std::string_view word) { return contains(lower, word); });
}

// A space takes the link's place, so digits on its two sides stay separate numbers.
std::string strip_links(std::string_view text) { return replace_links(text, " "); }

// Tokens stay strings, so a long run of digits cannot overflow. Commas are skipped, which joins
// thousands: "1,200.50" gives "1200" and "50". Leading zeros are dropped, so "007" gives "7", and
// a run of zeros gives "0".
std::set<std::string> number_tokens(std::string_view text) {
  std::set<std::string> tokens;
  std::string run;
  auto close = [&] {
    if (run.empty()) return;
    const auto first = run.find_first_not_of('0');
    tokens.insert(first == std::string::npos ? std::string("0") : run.substr(first));
    run.clear();
  };
  for (char c : text) {
    if (c == ',') continue;
    if (is_ascii_digit(c)) {
      run += c;
    } else {
      close();
    }
  }
  close();
  return tokens;
}

DateTokens date_tokens(std::string_view text) {
  DateTokens out;
  out.augmented = std::string(text) + " ";
  std::string spaced(text);
  // With commas as spaces, "March 5, 2024" and "March 5,2024" split into the same three words. The
  // loop then tries each window of three neighbouring words.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  const auto words = domain::content::split_whitespace(spaced);
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    auto date = english_date(trim_word(words[i]), trim_word(words[i + 1]), trim_word(words[i + 2]));
    if (!date) continue;
    out.dates.insert(date_text(date->year, date->month, date->day));
    char month[8];
    std::snprintf(month, sizeof month, " %02d ", date->month);
    // Adds the month as digits for number_tokens: "March 5, 2024" gains " 03 ", which becomes the
    // token "3".
    out.augmented += month;
  }
  for (std::size_t at = 0; at + 4 < text.size(); ++at) {
    // A run starts with four digits followed by a separator, and the loop bound keeps text[at + 4]
    // readable. It then takes digits and separators as far as they go: "2024-03-05T10:00" gives
    // "2024-03-05", ending at the T.
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + 4), is_ascii_digit) ||
        separator_length(text, at + 4) == 0) {
      continue;
    }
    std::size_t end = at;
    while (end < text.size()) {
      if (is_ascii_digit(text[end])) {
        ++end;
      } else if (std::size_t n = separator_length(text, end)) {
        end += n;
      } else {
        break;
      }
    }
    if (auto date = numeric_date(text.substr(at, end - at))) {
      out.dates.insert(date_text(date->year, date->month, date->day));
    }
  }
  return out;
}

bool is_navigation_fragment(std::string_view text) {
  auto trim_marks = [](std::string_view t, std::initializer_list<std::string_view> marks) {
    bool changed = true;
    // Repeats until a pass removes nothing, because one mark can hide another: "x.)" loses ")" in
    // the first pass and "." in the second.
    while (changed && !t.empty()) {
      changed = false;
      for (std::string_view mark : marks) {
        if (t.starts_with(mark)) {
          t.remove_prefix(mark.size());
          changed = true;
        }
        if (t.ends_with(mark)) {
          t.remove_suffix(mark.size());
          changed = true;
        }
      }
    }
    return t;
  };
  text = trim_marks(domain::text::trim_white_space(text), {".", ")", ">", "·", " "});
  if ((text.starts_with("http://") || text.starts_with("https://")) &&
      !domain::content::contains_whitespace(text)) {
    return true;
  }
  if (text.starts_with("[Privacy](") || text.starts_with("[Terms](")) {
    // The trimming above may already have taken the closing marks, so a missing ">)" also counts
    // as navigation. If it is present, only marks may follow: "[Terms](<u>) and more" does not
    // match.
    const auto close = text.find(">)");
    if (close == std::string_view::npos || trim_marks(text.substr(close + 2), {".", "·", " "}).empty()) return true;
  }
  const auto equals = text.find('=');
  // Without "=" the whole text is the key and the value is empty, so the length test fails. After
  // "utm_source=", a value of 25 bytes without whitespace counts as tracking, one of 24 does not.
  const std::string_view key = text.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
  const bool tracking_key = key == "p" || (key.size() > 3 && key.starts_with("utm_"));
  return tracking_key && value.size() > kMaxTrackingValueBytes && !domain::content::contains_whitespace(value);
}

std::expected<std::vector<std::uint64_t>, std::string> evidence_indices(const json::Array& array) {
  std::vector<std::uint64_t> out;
  out.reserve(array.size());
  for (const json::Value& element : array) {
    // One element that is not an unsigned integer refuses the whole array. Order and duplicates
    // are kept as given.
    if (element.kind() != json::Value::Kind::kUnsigned) return std::unexpected(std::string(kEvidenceInvalidText));
    out.push_back(element.as_unsigned());
  }
  return out;
}

PointsResult validate_reading_points(const json::Value& answer, const std::vector<ReadingSource>& sources,
                                     std::string_view language) {
  auto failed = [](const char* text) { return PointsResult(std::unexpect, text); };
  std::optional<json::Value> single;
  const json::Array* list = point_list(answer, single);
  if (!list) return failed(kPointsFormatText);
  if (list->size() > kMaxPoints) return failed(kTooManyPointsText);
  std::vector<ReadingPoint> accepted;
  std::vector<std::string> point_texts;
  std::set<std::uint64_t> covered;
  for (const json::Value& item : *list) {
    ReadingPoint point;
    point.topic = text_member(item, "topic");
    point.summary = text_member(item, "summary");
    // An item that is no object arrives here with an empty topic and fails. An empty summary
    // passes, and the language check then judges topic and summary together.
    if (domain::text::trim_white_space(point.topic).empty() ||
        domain::content::char_count(point.topic) > kMaxTopicChars ||
        domain::content::char_count(point.summary) > kMaxSummaryChars) {
      return failed(kPointLanguageText);
    }
    const std::string point_text = point.topic + " " + point.summary;
    if (!in_language(point_text, language) || is_navigation_fragment(point.summary)) return failed(kPointLanguageText);
    // Only summaries of more than 80 characters are compared, so a short one may equal its source.
    // The comparison ignores white space at the ends and covers all sources, not just the cited
    // ones.
    if (domain::content::char_count(point.summary) > kCopyCheckChars && !sources.empty()) {
      const std::string_view summary = domain::text::trim_white_space(point.summary);
      for (const ReadingSource& source : sources) {
        if (domain::text::trim_white_space(source.text) == summary) return failed(kPointCopiedText);
      }
    }
    const json::Value* evidence = item.is_object() ? item.find("evidence") : nullptr;
    if (!evidence || !evidence->is_array()) return failed(kEvidenceMissingText);
    auto indices = evidence_indices(evidence->as_array());
    if (!indices) return PointsResult(std::unexpect, indices.error());
    if (indices->empty() || indices->size() > kMaxEvidence) return failed(kEvidenceUntraceableText);
    std::string evidence_text;
    for (std::uint64_t index : *indices) {
      const ReadingSource* source = source_of(sources, index);
      if (!source) return failed(kEvidenceUnknownText);
      evidence_text += source->text;
      // The newline keeps a link at the end of one source from running into the next source's
      // text.
      evidence_text += '\n';
      covered.insert(index);
    }
    const auto point_links = domain::content::extract_links_and_addresses(point_text);
    const auto source_links = domain::content::extract_links_and_addresses(evidence_text);
    // Links must come from the sources this point cites; one found only in another source is
    // refused. std::includes needs both ranges sorted in the same order.
    if (!std::includes(source_links.begin(), source_links.end(), point_links.begin(), point_links.end())) {
      return failed(kPointLinkChangedText);
    }
    point.evidence = std::move(*indices);
    accepted.push_back(std::move(point));
    // Pushed together with `accepted`, so that both vectors share positions; the last loop relies
    // on this.
    point_texts.push_back(point_text);
  }
  // An empty list fails here as soon as there is a source. With no sources, an empty list is the
  // one accepted answer, since a point needs evidence that names a known source.
  for (const ReadingSource& source : sources) {
    if (!covered.contains(source.index)) return failed(kSourceUncoveredText);
  }
  for (const ReadingSource& source : sources) {
    std::string covering;
    // Joins every point that cites the source, so its details may be spread: one point can keep
    // the date and another the amount.
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      const auto& evidence = accepted[i].evidence;
      if (std::find(evidence.begin(), evidence.end(), source.index) == evidence.end()) continue;
      if (!covering.empty()) covering += '\n';
      covering += point_texts[i];
    }
    if (!details_kept(source.text, covering)) return failed(kPointDetailLostText);
  }
  return accepted;
}

}  // namespace vurn::integrations::reading
