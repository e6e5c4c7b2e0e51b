/*
 * Collects web links and mail addresses from a text in two independent passes that add to one set,
 * so duplicates merge. The link pass searches a lowercase copy but cuts its results from the
 * original text; the address pass grows outwards from each "@". An address inside a link can
 * therefore be found as well.
 */
#include "domain/content/links_and_addresses.h"

#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"

#include <algorithm>

namespace vurn::domain::content {
namespace {

bool ends_link(char32_t c) {
  return text::is_white_space(c) || c == U'"' || c == U'\'' || c == U'<' || c == U'>' || c == U'。' ||
         c == U'，' || c == U'；';
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool in_local_part(char c) {
  return is_ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}

bool in_domain(char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }

void add_links(std::string_view text, std::set<std::string>& out) {
  std::string lower(text);
  // Only ASCII letters change, so the copy keeps its byte length and an offset found in it also
  // fits text.
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t https = lower.find("https://", position);
    const std::size_t http = lower.find("http://", position);
    // npos is the largest size_t, so the minimum is the earlier match, or npos when neither scheme
    // is left.
    const std::size_t start = std::min(https, http);
    if (start == std::string::npos) return;
    // After "<" the link is kept exactly as cut, trailing punctuation included, since the brackets
    // already mark its limits.
    const bool bracketed = start > 0 && text[start - 1] == '<';
    std::size_t end = text.size();
    for (const Utf8Char& c : Utf8Chars(text, start)) {
      if (ends_link(c.code_point)) {
        end = c.offset;
        break;
      }
    }
    std::string_view link = text.substr(start, end - start);
    if (!bracketed) {
      while (!link.empty() && (link.back() == ',' || link.back() == '.' || link.back() == ';')) link.remove_suffix(1);
      // Drops closing brackets that have no partner: a link ending in "x_(y)" keeps its bracket,
      // one ending in "x)" loses it.
      while (link.ends_with(')') && std::ranges::count(link, ')') > std::ranges::count(link, '(')) {
        link.remove_suffix(1);
      }
    }
    if (!link.empty()) out.emplace(link);
    position = std::max(start + 7, end);
  }
}

void add_addresses(std::string_view text, std::set<std::string>& out) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t local = at;
    while (local > 0 && in_local_part(text[local - 1])) --local;
    std::size_t domain_end = at + 1;
    while (domain_end < text.size() && in_domain(text[domain_end])) ++domain_end;
    // An "@" with no usable character on one side gives no address.
    if (local == at || domain_end == at + 1) continue;
    std::string_view address = text.substr(local, domain_end - local);
    while (address.ends_with('.')) address.remove_suffix(1);
    if (!address.empty()) out.emplace(address);
  }
}

}  // namespace

std::set<std::string> extract_links_and_addresses(std::string_view text) {
  std::set<std::string> found;
  add_links(text, found);
  add_addresses(text, found);
  return found;
}

}  // namespace vurn::domain::content
