#include "domain/content/footer_lines.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <span>

#include "domain/content/link_scheme.h"
#include "domain/content/utf8_text.h"

namespace vurn::domain::content {
namespace {

// These must equal a whole word of the lowercased line, so "notice" does not count as "not".
constexpr std::array<std::string_view, 16> kSubstantiveWords = {
    "pay",     "due",     "not",     "must",    "never",   "refund",   "credit",   "unless",
    "payment", "invoice", "expires", "confirm", "changed", "deadline", "approved", "effective"};

// Searched for anywhere in the line, since Chinese puts no spaces between words.
constexpr std::array<std::string_view, 15> kSubstantiveTexts = {
    "付款", "支付", "金额", "退款", "积分", "截止", "期限", "到期",
    "除非", "不得", "不要", "必须", "确认", "生效", "变更"};

constexpr std::array<std::string_view, 3> kCopyrightTexts = {"©", "copyright", "版权所有"};
constexpr std::array<std::string_view, 3> kPrivacyTexts = {"privacy policy", "[privacy](",
                                                           "隐私政策"};
constexpr std::array<std::string_view, 4> kTermsTexts = {"[terms](", "terms of service",
                                                         "terms of use", "服务条款"};
constexpr std::array<std::string_view, 2> kUnsubscribeTexts = {"unsubscribe", "退订"};
constexpr std::array<std::string_view, 2> kAppStoreTexts = {"app store", "google play"};

// Indexed by category number.
constexpr std::array<std::span<const std::string_view>, 5> kBoilerplateTexts = {
    kCopyrightTexts, kPrivacyTexts, kTermsTexts, kUnsubscribeTexts, kAppStoreTexts};

constexpr std::array<std::string_view, 10> kStreetWords = {
    "st", "st.", "rd", "rd.", "ave", "ave.", "road", "suite", "street", "avenue"};

constexpr std::array<std::string_view, 7> kAddressTexts = {
    " street", " avenue", " road", " suite", "san francisco", "california", "new york"};

bool is_listed(std::string_view word, std::span<const std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

bool all_ascii_digits(std::string_view word) {
  return std::ranges::all_of(word, [](char b) { return b >= '0' && b <= '9'; });
}

// What the rules know of one line, from a single lowercase mapping.
struct LineClass {
  bool substantive = false;
  std::vector<BoilerplateCategory> categories;
  bool background = false;
};

// "12 Main St" qualifies: its first word is all digits and "st" is listed. "Suite 12" does not, as
// the number must come first.
bool street_address(std::string_view line, const std::string& lower) {
  const std::vector<std::string_view> words = split_whitespace(line);
  if (words.empty() || !all_ascii_digits(words.front())) return false;
  return std::ranges::any_of(split_whitespace(lower),
                             [](std::string_view w) { return is_listed(w, kStreetWords); });
}

bool bare_web_link(std::string_view trimmed) {
  return std::ranges::any_of(kWebSchemes,
                             [&](std::string_view s) { return trimmed.starts_with(s); }) &&
         !contains_whitespace(trimmed);
}

LineClass classify_line(std::string_view line) {
  LineClass out;
  const std::string lower = to_lower(line);
  out.substantive = std::ranges::any_of(split_words(lower),
                                        [](std::string_view w) {
                                          return is_listed(w, kSubstantiveWords);
                                        }) ||
                    contains_any(lower, kSubstantiveTexts);
  // Substantive wins over boilerplate: "Confirm or unsubscribe" gets no category, because
  // "confirm" is a substantive word.
  if (!out.substantive) {
    // k is both the table index and the enumerator's number, so the table order must follow
    // BoilerplateCategory.
    for (std::size_t k = 0; k < kBoilerplateTexts.size(); ++k) {
      if (contains_any(lower, kBoilerplateTexts[k])) {
        out.categories.push_back(static_cast<BoilerplateCategory>(k));
      }
    }
  }
  const std::string_view trimmed = trim(line);
  // The last test catches addresses that do not begin with a number: "Suite 5, San Francisco" has
  // a digit and a listed place.
  out.background = trimmed.empty() || !out.categories.empty() ||
                   (!out.substantive && street_address(line, lower)) || bare_web_link(trimmed) ||
                   (!out.substantive && contains_ascii_digit(line) &&
                    contains_any(lower, kAddressTexts));
  return out;
}

// Lines split at line feeds, a carriage return before one dropped with it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // A carriage return at the very end of the text, with no line feed after it, stays in the
    // line.
    if (feed != text.npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed == text.npos ? text.size() : feed + 1);
  }
  return lines;
}

}  // namespace

bool is_substantive_line(std::string_view line) { return classify_line(line).substantive; }

std::vector<BoilerplateCategory> boilerplate_categories(std::string_view line) {
  return classify_line(line).categories;
}

bool is_background_line(std::string_view line) { return classify_line(line).background; }

std::set<std::string> footer_lines(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::bitset<kBoilerplateTexts.size()> seen;
  std::vector<std::string_view> kept;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const LineClass c = classify_line(*line);
    // A substantive line ends the block once a category has been seen below it; before that it is
    // passed over and the search goes on upwards. A line that is neither substantive nor
    // background ends the block at once.
    if (c.substantive ? seen.any() : !c.background) break;
    for (BoilerplateCategory k : c.categories) seen.set(static_cast<std::size_t>(k));
    // Blank lines let the search continue but are not kept.
    if (const std::string_view t = trim(*line); c.background && !t.empty()) kept.push_back(t);
  }
  if (seen.count() < 2) return {};
  return {kept.begin(), kept.end()};
}

}  // namespace vurn::domain::content
