/*
 * Turns mail HTML into plain text and offers the attribute and entity decoding that needs.
 * html_to_text runs one HtmlScan over the input: run cuts it into comments, tags and text, and
 * handle_tag acts on each tag by changing the shared state. Text gathers in out_, skip_ holds the
 * element whose content is being dropped, and link_ remembers where in out_ an open link's text
 * began, so close_link can rewrite that stretch. White space is settled only at the end by
 * collapse_lines, so the earlier steps may add line feeds freely.
 */
#include "integrations/mail/body/html_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "domain/content/utf8_text.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/url/url.h"

namespace vurn::integrations::mail::body {
namespace {

using domain::text::ascii_iequals;

namespace content = domain::content;

// The longest reference looked for: "&", 10 bytes and ";".
constexpr std::size_t kMaxReferenceGap = 11;

constexpr std::array<std::string_view, 3> kSkipElements = {"head", "style", "script"};
// Compared after trailing slashes are stripped from the tag name, so "br" also covers "<br/>".
// Opening and closing tags may both add a line feed, because empty lines are dropped later.
constexpr std::array<std::string_view, 10> kLineBreakTags = {
    "p", "br", "/p", "li", "/li", "tr", "div", "/div", "footer", "/footer"};

bool is_attribute_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_skip_element(std::string_view name) {
  return std::ranges::find(kSkipElements, name) != kSkipElements.end();
}

// The code point of a numeric reference body ("#x4E2D", "#20013"), when it
// is a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view body) {
  // "#x4E2D" is read in base 16 and "#20013" in base 10, and both give U+4E2D.
  if (!body.starts_with('#')) return std::nullopt;
  body.remove_prefix(1);
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  // from_chars takes no plus sign, so a single one is removed here; a second sign or an empty
  // number is refused on the next line.
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  std::uint32_t code = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), code, base);
  // Digits must fill the whole body: "#12ab" stops early at "a", and a number too large for 32
  // bits sets the error. Either way the reference stays as written.
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(code);
}

std::optional<std::string_view> named_reference(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos" || body == "#39") return "'";
  if (body == "nbsp") return " ";
  return std::nullopt;
}

// An href kept as a link target: an absolute http, https or mailto URL with
// no user name and no password.
bool is_link_target(std::string_view href) {
  auto url = domain::url::parse_url(href);
  if (!url) return false;
  return (url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto") &&
         !url->has_credentials();
}

// Square brackets delimit the text in the [text](<url>) form, so they are taken out of link texts
// and alt texts.
void remove_brackets(std::string& text) {
  std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
}

// Joins the words of each line with single spaces and drops lines without words: " a  b\n\n c"
// becomes "a b\nc".
std::string collapse_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The test includes text.size() so that the part after the last line feed is handled even when
  // empty; start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (std::string_view word : content::split_whitespace(text.substr(start, end - start))) {
      if (!line.empty()) line += ' ';
      line += word;
    }
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

class HtmlScan {
 public:
  std::string run(std::string_view html) {
    std::size_t i = 0;
    while (i < html.size()) {
      const std::string_view rest = html.substr(i);
      if (rest.starts_with("<!--")) {
        // The search starts at the "<" itself, so the short form "<!-->" already counts as a
        // closed comment. An unclosed comment ends the scan, and what was gathered before it is
        // still returned.
        const std::size_t end = html.find("-->", i);
        if (end == std::string_view::npos) break;
        i = end + 3;
      } else if (rest.front() == '<') {
        const std::optional<std::size_t> end = tag_end(html, i);
        if (!end) break;
        handle_tag(content::trim(html.substr(i + 1, *end - i - 1)));
        i = *end + 1;
      } else {
        std::size_t end = html.find('<', i);
        if (end == std::string_view::npos) end = html.size();
        // Text is decoded piece by piece after the tags are split off, so a "<" that comes from
        // "&lt;" is never taken for markup.
        if (!skip_) out_ += decode_html_entities(html.substr(i, end - i));
        i = end;
      }
    }
    return collapse_lines(out_);
  }

 private:
  struct Link {
    std::string target;
    // An offset rather than a pointer or view, since out_ may reallocate while the link's text is
    // appended.
    std::size_t start;
  };

  // The first ">" after the "<" at `open` outside quotes.
  static std::optional<std::size_t> tag_end(std::string_view html, std::size_t open) {
    // A ">" inside a quoted value does not end the tag: in <a title="x>y"> the second ">" is the
    // one returned. A quote left open runs to the end of the input and gives none.
    char quote = 0;
    for (std::size_t j = open + 1; j < html.size(); ++j) {
      const char c = html[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return j;
      }
    }
    return std::nullopt;
  }

  void handle_tag(std::string_view tag) {
    const std::vector<std::string_view> words = content::split_whitespace(tag);
    std::string name = domain::text::ascii_lowercase(words.empty() ? std::string_view() : words.front());
    while (name.ends_with('/')) name.pop_back();

    if (skip_) {
      if (is_skip_element(name)) {
        skip_ = name;
      } else if (domain::text::ascii_lowercase(tag).starts_with("/" + *skip_)) {
        skip_.reset();
      }
      return;
    }
    if (name == "/a" && link_) {
      close_link();
    } else if (name == "a") {
      // A new "a" abandons a link still open; its text stays in out_ as plain text. The same
      // happens to the text of a link whose target is_link_target refuses.
      link_.reset();
      std::optional<std::string> href = html_attribute_value(tag, "href");
      if (href && is_link_target(*href)) link_ = Link{std::move(*href), out_.size()};
    } else if (is_skip_element(name)) {
      skip_ = name;
    } else if (name == "img") {
      std::optional<std::string> alt = html_attribute_value(tag, "alt");
      if (alt) {
        remove_brackets(*alt);
        // Inside an open link the alt text becomes part of the link's text, so a linked image
        // keeps a readable label.
        out_ += *alt;
      }
    } else if (std::ranges::find(kLineBreakTags, name) != kLineBreakTags.end()) {
      out_ += '\n';
    }
  }

  void close_link() {
    // Copied out before the resize below cuts the same bytes from out_.
    std::string text(content::trim(std::string_view(out_).substr(link_->start)));
    remove_brackets(text);
    out_.resize(link_->start);
    // An empty or identical text would add nothing, so the bare URL is written once instead of
    // [url](<url>).
    if (text.empty() || text == link_->target) {
      out_ += link_->target;
    } else {
      out_ += '[';
      out_ += text;
      out_ += "](<";
      out_ += link_->target;
      out_ += ">)";
    }
    link_.reset();
  }

  std::string out_;
  std::optional<std::string> skip_;
  std::optional<Link> link_;
};

}  // namespace

std::string html_to_text(std::string_view html) { return HtmlScan().run(html); }

std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name) {
  // Skips the first byte of the tag name. What is left of it, such as "mg" of "img", reads as an
  // attribute without a value and is passed over.
  std::size_t i = tag.empty() ? 0 : 1;
  auto skip_space = [&] {
    while (i < tag.size() && is_attribute_space(tag[i])) ++i;
  };
  while (i < tag.size()) {
    skip_space();
    const std::size_t name_start = i;
    while (i < tag.size() && !is_attribute_space(tag[i]) && tag[i] != '=') ++i;
    const std::string_view attribute = tag.substr(name_start, i - name_start);
    skip_space();
    // An attribute without "=" has no value to return; skip_space has already moved i to the next
    // name, so the loop still advances.
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    skip_space();
    std::string_view value;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
      const char quote = tag[i++];
      std::size_t end = tag.find(quote, i);
      // A value whose closing quote is missing runs to the end of the tag, and the min below keeps
      // i within it.
      if (end == std::string_view::npos) end = tag.size();
      value = tag.substr(i, end - i);
      i = std::min(end + 1, tag.size());
    } else {
      const std::size_t start = i;
      while (i < tag.size() && !is_attribute_space(tag[i])) ++i;
      value = tag.substr(start, i - start);
    }
    if (ascii_iequals(attribute, name)) {
      return std::string(content::trim(decode_html_entities(value)));
    }
  }
  return std::nullopt;
}

std::string decode_html_entities(std::string_view text) {
  std::string out;
  // The input's size is enough, since no accepted reference is shorter than the UTF-8 it stands
  // for.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    // Looked for only as far as a reference may reach, so that a run of
    // "&" without ";" stays one pass.
    const std::size_t found = text.substr(amp + 1, kMaxReferenceGap).find(';');
    const std::size_t semi = found == std::string_view::npos ? found : amp + 1 + found;
    if (semi == std::string_view::npos) {
      out += '&';
      i = amp + 1;
      continue;
    }
    const std::string_view body = text.substr(amp + 1, semi - amp - 1);
    if (auto named = named_reference(body)) {
      out += *named;
    } else if (auto code = numeric_reference(body)) {
      domain::text::append_utf8(out, *code);
    } else {
      // An unknown reference such as "&copy;" is copied whole, with its "&" and ";".
      out.append(text, amp, semi - amp + 1);
    }
    i = semi + 1;
  }
  out.append(text, i, std::string_view::npos);
  return out;
}

}  // namespace vurn::integrations::mail::body
