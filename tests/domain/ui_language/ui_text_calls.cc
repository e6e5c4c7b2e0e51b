#include "domain/ui_language/ui_text_calls.h"

#include <cctype>
#include <cstdint>
#include <utility>

namespace vurn::domain::ui_language {
namespace {

struct Token {
  enum Kind { kIdentifier, kString, kOther } kind;
  std::string text;  // identifier, decoded literal, or the punctuation character
  std::size_t line;
};

void append_utf8(std::string& out, std::uint32_t c) {
  auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
        byte(0x80 | (c & 0x3F));
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view source) : s_(source) {}

  std::vector<Token> tokens() {
    std::vector<Token> out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '\n') {
        ++line_, ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//") {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_, 2) == "/*") {
        const std::size_t end = s_.find("*/", pos_ + 2);
        advance_to(end == std::string_view::npos ? s_.size() : end + 2);
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t end = pos_;
        while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) ++end;
        const std::string_view word = s_.substr(pos_, end - pos_);
        const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
        if (end < s_.size() && s_[end] == '"' && (prefix || word == "R" || word == "u8R")) {
          const std::size_t line = line_;
          pos_ = end;
          out.push_back({Token::kString, word.back() == 'R' ? raw_string() : quoted(), line});
        } else {
          out.push_back({Token::kIdentifier, std::string(word), line_});
          pos_ = end;
        }
      } else if (c == '"') {
        const std::size_t line = line_;
        out.push_back({Token::kString, quoted(), line});
      } else if (c == '\'' ) {
        // Character literal (or a digit separator, which never precedes '"').
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '\'' && s_[pos_] != '\n') pos_ += s_[pos_] == '\\' ? 2 : 1;
        ++pos_;
        out.push_back({Token::kOther, "'", line_});
      } else {
        out.push_back({Token::kOther, std::string(1, c), line_});
        ++pos_;
      }
    }
    return out;
  }

 private:
  void advance_to(std::size_t end) {
    for (; pos_ < end; ++pos_) line_ += s_[pos_] == '\n';
  }

  std::string raw_string() {
    const std::size_t open = s_.find('(', pos_);
    const std::string close = ")" + std::string(s_.substr(pos_ + 1, open - pos_ - 1)) + "\"";
    const std::size_t end = s_.find(close, open);
    std::string value(s_.substr(open + 1, end - open - 1));
    advance_to(end == std::string_view::npos ? s_.size() : end + close.size());
    return value;
  }

  std::string quoted() {
    std::string out;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') {
      if (s_[pos_] != '\\') {
        out.push_back(s_[pos_++]);
        continue;
      }
      ++pos_;
      const char e = pos_ < s_.size() ? s_[pos_++] : '\\';
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '0': out.push_back('\0'); break;
        case 'x': out.push_back(static_cast<char>(hex(2))); break;
        case 'u': append_utf8(out, hex(4)); break;
        case 'U': append_utf8(out, hex(8)); break;
        default: out.push_back(e); break;
      }
    }
    ++pos_;
    return out;
  }

  std::uint32_t hex(std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_])); ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
      value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

bool opens(const Token& t) { return t.kind == Token::kOther && (t.text == "(" || t.text == "[" || t.text == "{"); }
bool closes(const Token& t) { return t.kind == Token::kOther && (t.text == ")" || t.text == "]" || t.text == "}"); }
bool is(const Token& t, std::string_view punctuation) { return t.kind == Token::kOther && t.text == punctuation; }

}  // namespace

std::vector<UiTextCall> ui_text_calls(std::string_view source) {
  const std::vector<Token> tokens = Lexer(source).tokens();
  std::vector<UiTextCall> calls;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::kIdentifier || tokens[i].text != "ui_text" || !is(tokens[i + 1], "(")) continue;
    // Skip the first argument, then take the second if it is only literals.
    std::size_t j = i + 2;
    for (int depth = 0; j < tokens.size(); ++j) {
      if (opens(tokens[j])) ++depth;
      else if (closes(tokens[j]) && depth-- == 0) break;
      else if (depth == 0 && is(tokens[j], ",")) break;
    }
    if (j >= tokens.size() || !is(tokens[j], ",")) continue;
    // The second argument runs to the next top-level "," or ")".
    std::size_t end = j + 1;
    for (int depth = 0; end < tokens.size(); ++end) {
      if (opens(tokens[end])) ++depth;
      else if (closes(tokens[end]) && depth-- == 0) break;
      else if (depth == 0 && is(tokens[end], ",")) break;
    }
    // Either literals alone, or a choice "condition ? literals : literals".
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t question = j + 1;
    while (question < end && !is(tokens[question], "?")) ++question;
    if (question == end) {
      pieces.emplace_back(j + 1, end);
    } else {
      std::size_t colon = question + 1;
      while (colon < end && !is(tokens[colon], ":")) ++colon;
      pieces.emplace_back(question + 1, colon);
      if (colon < end) pieces.emplace_back(colon + 1, end);
    }
    for (const auto& [first, last] : pieces) {
      UiTextCall call{{}, first < last ? tokens[first].line : 0};
      bool literal = first < last;
      for (std::size_t k = first; k < last && literal; ++k) {
        literal = tokens[k].kind == Token::kString;
        call.text += tokens[k].text;
      }
      if (literal) calls.push_back(std::move(call));
    }
  }
  return calls;
}

}  // namespace vurn::domain::ui_language
