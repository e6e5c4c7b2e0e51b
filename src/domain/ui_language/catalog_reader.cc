#include "domain/ui_language/catalog_reader.h"

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace vurn::domain::ui_language {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::vector<CatalogEntry>> object() {
    std::vector<CatalogEntry> entries;
    skip_space();
    if (!take('{')) return error("expected '{'");
    skip_space();
    if (take('}')) return finish(std::move(entries));
    while (true) {
      skip_space();
      auto key = string_value();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (!take(':')) return error("expected ':'");
      skip_space();
      auto value = string_value();
      if (!value) return std::unexpected(value.error());
      entries.push_back({std::move(*key), std::move(*value)});
      skip_space();
      if (take(',')) continue;
      if (take('}')) break;
      return error("expected ',' or '}'");
    }
    std::unordered_set<std::string_view> seen;
    for (const CatalogEntry& entry : entries) {
      if (!seen.insert(entry.key).second) return fail("duplicate catalogue key");
    }
    return finish(std::move(entries));
  }

 private:
  Result<std::vector<CatalogEntry>> finish(std::vector<CatalogEntry> entries) {
    skip_space();
    if (pos_ != text_.size()) return error("trailing text");
    return entries;
  }

  Result<std::string> string_value() {
    if (!take('"')) return error("expected a string");
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return error("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return error("unterminated escape");
      switch (const char e = text_[pos_++]; e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto code = code_point();
          if (!code) return std::unexpected(code.error());
          append_utf8(out, *code);
          break;
        }
        default: return error("invalid escape");
      }
    }
  }

  // Reads the hex digits after "\u", joining a surrogate pair into one code point.
  Result<char32_t> code_point() {
    auto first = hex4();
    if (!first) return error("invalid \\u escape");
    if (*first >= 0xDC00 && *first <= 0xDFFF) return error("unpaired surrogate");
    if (*first < 0xD800 || *first > 0xDBFF) return *first;
    if (!take('\\') || !take('u')) return error("unpaired surrogate");
    auto second = hex4();
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return error("unpaired surrogate");
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
  }

  std::optional<char32_t> hex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  static void append_utf8(std::string& out, char32_t c) {
    auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80) {
      byte(c);
    } else if (c < 0x800) {
      byte(0xC0 | (c >> 6));
      byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      byte(0xE0 | (c >> 12));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    } else {
      byte(0xF0 | (c >> 18));
      byte(0x80 | ((c >> 12) & 0x3F));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    }
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::unexpected<Error> error(std::string_view what) const {
    return fail("catalogue " + std::string(what) + " at byte " + std::to_string(pos_));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<CatalogEntry>> read_catalog(std::string_view json) {
  return Parser(json).object();
}

}  // namespace vurn::domain::ui_language
