/*
 * Reads dotenv text in one forward pass and edits it through the same parser. The parser collects
 * the values and, when asked, the extent of each assignment; the edit copies the text between
 * those extents and rewrites or drops the ones that bear the name. The result is parsed again
 * before it is returned, so an edit that would not load is refused. Error texts are fixed strings,
 * which keeps credentials out of them.
 */
#include "storage/config/env_document.h"

#include <vector>

#include "platform/launch_environment.h"
#include "platform/utf8_scan.h"

namespace vurn::storage {
namespace {

constexpr const char* kSyntaxError = ".env 语法无效；内容已隐藏，请检查引号和换行";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
bool is_space_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_key_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || is_ascii_digit(c) || c == '.'; }

// Where one assignment stands in the text: from the start of its first
// physical line (indentation included) to past its line end, and its trailing
// comment without the line break (empty when it has none).
struct Assignment {
  std::string key;
  std::size_t start;
  std::size_t end;
  // Points into the parsed text, which must outlive the record.
  std::string_view comment;
};

// Good for one run: the cursor only moves forward and run gives its values away. The lookup is
// held by reference and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const VariableLookup& process, std::vector<Assignment>* lines)
      : text_(text), process_(process), lines_(lines) {
    while (text_.substr(pos_).starts_with(kBom)) pos_ += kBom.size();
  }

  Result<EnvValues> run() {
    while (true) {
      const std::size_t line_start = skip_space_and_blank_lines();
      if (at_end()) return std::move(values_);
      if (peek() == '#') {
        skip_to_line_end();
        continue;
      }
      // Moves only when a key follows, so the next peek stays in range and export=1 still assigns
      // a variable called export.
      skip_export();
      std::string key;
      if (!is_key_start(peek())) return fail(kSyntaxError);
      while (!at_end() && is_key_char(peek())) key += text_[pos_++];
      skip_blanks();
      if (at_end() || peek() != '=') return fail(kSyntaxError);
      ++pos_;
      skip_blanks();
      // Cleared for each assignment, or a line without a comment would be recorded with the
      // previous line's.
      comment_ = {};
      auto value = read_value();
      if (!value) return std::unexpected(value.error());
      expanded_ += value->size();
      // Recorded before the key is moved away below. The cursor is already past the line end here,
      // which makes it the end of the extent.
      if (lines_ != nullptr) lines_->push_back({key, line_start, pos_, comment_});
      // emplace keeps an existing entry: A=1 followed by A=2 yields 1, though both lines are
      // recorded for the edit.
      values_.emplace(std::move(key), std::move(*value));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_blanks() {
    while (!at_end() && is_blank_char(peek())) ++pos_;
  }
  // Returns where the physical line of the next item starts.
  std::size_t skip_space_and_blank_lines() {
    // For two line feeds, two spaces and then A=1, this ends at 2 while the cursor ends at 4, so a
    // rewrite replaces the indentation too. A leading byte order mark lies before it and is kept.
    std::size_t line_start = pos_;
    while (!at_end() && is_space_char(peek())) {
      if (peek() == '\n') line_start = pos_ + 1;
      ++pos_;
    }
    return line_start;
  }
  void skip_to_line_end() {
    const std::size_t lf = text_.find('\n', pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
  }
  // A trailing comment runs from `#` to the end of its physical line.
  void skip_comment() {
    const std::size_t from = pos_;
    skip_to_line_end();
    comment_ = text_.substr(from, pos_ - from);
    // The line break is cut off because the edit adds its own after a comment it keeps.
    while (!comment_.empty() && (comment_.back() == '\n' || comment_.back() == '\r')) {
      comment_.remove_suffix(1);
    }
  }
  // A CR directly before the line's LF (or the end) belongs to the line end.
  bool at_line_end() const {
    if (at_end() || peek() == '\n') return true;
    // Any other CR is an ordinary character of the value.
    return peek() == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n');
  }
  void consume_line_end() {
    if (!at_end() && peek() == '\r') ++pos_;
    if (!at_end() && peek() == '\n') ++pos_;
  }

  // "export" and blanks before a key are a prefix, not the key.
  void skip_export() {
    constexpr std::string_view kExport = "export";
    if (!text_.substr(pos_).starts_with(kExport)) return;
    std::size_t next = pos_ + kExport.size();
    if (next >= text_.size() || !is_blank_char(text_[next])) return;
    while (next < text_.size() && is_blank_char(text_[next])) ++next;
    if (next < text_.size() && is_key_start(text_[next])) pos_ = next;
  }

  Result<std::string> read_value() {
    std::string out;
    if (at_line_end()) {
      consume_line_end();
      return out;
    }
    // Only a # that comes first or after a blank opens a comment: A=#x is empty, A=x #y is x, and
    // A=x#y is the whole x#y.
    if (peek() == '#') {
      skip_comment();
      return out;
    }
    // Quoted and bare pieces that touch are joined, so a'b'"c" reads as abc. An unquoted blank
    // ends the value, and only a comment or the line end may follow it: A=one two is an error.
    while (true) {
      if (at_line_end()) {
        consume_line_end();
        return out;
      }
      const char c = peek();
      if (is_blank_char(c)) {
        skip_blanks();
        if (at_line_end()) {
          consume_line_end();
        } else if (peek() == '#') {
          skip_comment();
        } else {
          return fail(kSyntaxError);
        }
        return out;
      }
      Result<void> step;
      if (c == '\'') {
        step = read_single_quoted(out);
      } else if (c == '"') {
        step = read_double_quoted(out);
      } else if (c == '\\') {
        step = read_escape(out);
      } else if (c == '$') {
        step = substitute(out, false);
      } else {
        out += c;
        ++pos_;
      }
      if (!step) return std::unexpected(step.error());
    }
  }

  Result<void> read_single_quoted(std::string& out) {
    // Nothing is special up to the closing quote, neither backslash nor dollar, and the value may
    // span lines.
    const std::size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return fail(kSyntaxError);
    out.append(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return {};
  }

  Result<void> read_double_quoted(std::string& out) {
    ++pos_;
    while (true) {
      if (at_end()) return fail(kSyntaxError);
      const char c = peek();
      Result<void> step;
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c == '\\') {
        step = read_escape(out);
      } else if (c == '$') {
        step = substitute(out, true);
      } else {
        out += c;
        ++pos_;
      }
      if (!step) return step;
    }
  }

  Result<void> read_escape(std::string& out) {
    ++pos_;
    if (at_end()) return fail(kSyntaxError);
    const char c = peek();
    // Shared by bare and double-quoted text. An unknown escape is an error rather than being kept
    // literally.
    if (c == '\\' || c == '\'' || c == '"' || c == '$' || c == ' ') {
      out += c;
    } else if (c == 'n') {
      out += '\n';
    } else {
      return fail(kSyntaxError);
    }
    ++pos_;
    return {};
  }

  // `$NAME` (letters and digits) or `${NAME}`; a lone `$` stays as it is.
  // Substitutions may grow the values of the whole document to at most its
  // own size bound: repeated doubling would otherwise exhaust memory.
  Result<void> substitute(std::string& out, bool quoted) {
    std::size_t next = pos_ + 1;
    std::string name;
    if (next < text_.size() && text_[next] == '{') {
      ++next;
      while (true) {
        if (next >= text_.size()) return fail(kSyntaxError);
        const char c = text_[next];
        if (c == '}') break;
        if (c == '\n' || c == '"' || c == '\'' || (!quoted && is_blank_char(c))) {
          return fail(kSyntaxError);
        }
        name += c;
        ++next;
      }
      ++next;
    } else {
      // The bare form stops at an underscore: $A_B substitutes A and then adds _B, while ${A_B}
      // names the whole variable.
      while (next < text_.size() && (is_ascii_letter(text_[next]) || is_ascii_digit(text_[next]))) {
        name += text_[next++];
      }
      if (name.empty()) {
        out += '$';
        ++pos_;
        return {};
      }
    }
    pos_ = next;
    // Kept in a local because the replacement below is only a view into it. A name found neither
    // here nor among earlier keys becomes empty text.
    std::optional<std::string> from_process = process_(name);
    std::string_view replacement;
    if (from_process) {
      replacement = *from_process;
    } else if (auto earlier = values_.find(name); earlier != values_.end()) {
      replacement = earlier->second;
    }
    // Tested before appending, with the finished values and the current one counted together. With
    // 600 KiB finished and nothing in the current value, a 500 KiB replacement makes 1100 KiB and
    // is refused.
    if (expanded_ + out.size() + replacement.size() > kEnvDocumentBound) {
      return fail(kSyntaxError);
    }
    out += replacement;
    return {};
  }

  std::string_view text_;
  const VariableLookup& process_;
  std::vector<Assignment>* lines_;
  std::size_t pos_ = 0;
  std::size_t expanded_ = 0;
  std::string_view comment_;
  EnvValues values_;
};

// Escapes what the double-quoted reader treats specially, and writes a line feed as backslash n so
// the assignment stays on one physical line. The value a$b is written as "a\$b".
std::string quote_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

bool is_writable_value(std::string_view value) {
  // Invalid UTF-8 is refused as well: the document must read back as UTF-8.
  return value.size() <= kEnvValueBound && platform::is_utf8(value) &&
         !platform::has_control_character(value, "\t\n\r");
}

const VariableLookup& process_lookup() {
  // Static because the parser keeps a reference to the lookup.
  static const VariableLookup kProcess = [](std::string_view name) {
    return platform::process_variable(name);
  };
  return kProcess;
}

}  // namespace

Result<EnvValues> parse_env_document(std::string_view text, const VariableLookup& process) {
  return Parser(text, process, nullptr).run();
}

Result<EnvValues> parse_env_document(std::string_view text) {
  return parse_env_document(text, process_lookup());
}

bool is_managed_env_name(std::string_view name) {
  if (!name.starts_with("VURN_")) return false;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

Result<std::string> set_env_variable(std::string_view text, std::string_view name,
                                     const std::optional<std::string>& value) {
  // The parser's own record of the assignments is what the edit rewrites, so
  // the two can never disagree on where a line, its key or its comment is.
  std::vector<Assignment> lines;
  // Parsing comes first, so text with a syntax error is never edited.
  if (auto parsed = Parser(text, process_lookup(), &lines).run(); !parsed) {
    return std::unexpected(parsed.error());
  }
  if (!is_managed_env_name(name)) return fail("受管理变量名无效");
  if (value && !is_writable_value(*value)) return fail("凭据过长或含不支持的控制字符");

  std::string out;
  out.reserve(text.size() + (value ? value->size() + name.size() + 8 : 0));
  bool replaced = false;
  std::size_t copied = 0;
  for (const Assignment& line : lines) {
    if (line.key != name) continue;
    out += text.substr(copied, line.start - copied);
    // Marks how much of the old text is dealt with; whatever lies between two matching assignments
    // is copied byte for byte.
    copied = line.end;
    // The first occurrence takes the new value because it is the one the parser keeps. Removal
    // drops every occurrence, since leaving a later one would bring the name back with an old
    // value.
    if (value && !replaced) {
      out += name;
      out += '=';
      out += quote_value(*value);
      if (!line.comment.empty()) {
        // This space is needed: directly after the closing quote, # would be read as part of the
        // value.
        out += ' ';
        out += line.comment;
      }
      out += '\n';
    } else if (!line.comment.empty()) {
      // The comment becomes a line of its own: removing A from A=1 # note leaves # note.
      out += line.comment;
      out += '\n';
    }
    replaced = true;
  }
  out += text.substr(copied);
  if (value && !replaced) {
    // Without this break the new assignment would be glued to an unterminated last line.
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += name;
    out += '=';
    out += quote_value(*value);
    out += '\n';
  }
  if (out.size() > kEnvDocumentBound) return fail(".env 超出 1 MiB 限制；未保存");
  // A later line may substitute the variable just set, so a longer value can push the expanded
  // total over the bound even when the text itself fits.
  if (auto parsed = parse_env_document(out); !parsed) return std::unexpected(parsed.error());
  return out;
}

}  // namespace vurn::storage
