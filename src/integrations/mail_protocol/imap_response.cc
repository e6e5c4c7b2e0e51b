/*
 * Parses a response already held in memory into a typed Response by recursive descent. A Cursor
 * walks the lines and crosses from one to the next by taking the literal between them, so the
 * grammar functions see one continuous input. The first characters pick the form: "+" for a
 * continuation, "*" for untagged data, otherwise a tagged status. Both public entry points share
 * one parser and differ in whether literals are copied or moved. A part found malformed fails the
 * whole response, and what was parsed so far is dropped.
 */
#include "integrations/mail_protocol/imap_response.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vurn::integrations::mail_protocol {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in the 64-bit accumulator, so
  // the loop cannot overflow and one range check afterwards is enough. Leading zeros count towards
  // the length.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Nesting bound of lists, so that a hostile response cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class Cursor {
 public:
  // With `movable`, the literals of `raw` (that vector) are moved into the
  // values rather than copied.
  explicit Cursor(const RawResponse& raw, std::vector<std::string>* movable = nullptr)
      : raw_(raw), movable_(movable) {}

  // A line that is used up is not the end while a literal follows it. Callers that test at_end
  // therefore also refuse a response with an unread literal.
  bool at_end() const { return segment_ >= raw_.lines.size() || (pos_ >= line().size() && !literal_pending()); }
  bool at_line_end() const { return segment_ >= raw_.lines.size() || pos_ >= line().size(); }
  char peek() const { return at_line_end() ? '\0' : line()[pos_]; }
  void advance() { ++pos_; }
  bool eat(char c) {
    // peek() gives '\0' at the line end as well as for a real NUL byte, so the second test keeps
    // eat from stepping past the line.
    if (peek() != c || at_line_end()) return false;
    ++pos_;
    return true;
  }
  bool eat_word(std::string_view word) {
    if (at_line_end() || line().substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view rest_of_line() const { return at_line_end() ? std::string_view{} : line().substr(pos_); }
  // Goes to the end of the current segment and no further: a pending literal stays unread and
  // at_end() stays false.
  void skip_line() { pos_ = segment_ < raw_.lines.size() ? line().size() : 0; }

  // A "{N}" at the end of the current segment, followed by its literal.
  bool at_literal() const {
    if (at_line_end() || peek() != '{' || !literal_pending()) return false;
    std::string_view rest = line().substr(pos_);
    return rest.size() >= 3 && rest.back() == '}';
  }
  std::optional<std::string> take_literal() {
    // Call this after at_literal() has returned true; that check guarantees the index into
    // literals and a line to continue on. For "{12+}" the digits are "12+", the "+" is dropped and
    // the literal must hold exactly 12 bytes.
    std::string_view rest = line().substr(pos_);
    std::string_view digits = rest.substr(1, rest.size() - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    auto size = parse_u32(digits);
    const std::string& literal = raw_.literals[segment_];
    if (!size || *size != literal.size()) return std::nullopt;
    // The cursor moves to the start of the line after the literal. The size was compared before
    // this point, because a moved-out literal no longer has its length.
    const std::size_t at = segment_++;
    pos_ = 0;
    if (movable_ != nullptr) return std::move((*movable_)[at]);
    return literal;
  }

 private:
  std::string_view line() const { return raw_.lines[segment_]; }
  // Literal i counts as pending only if line i+1 exists, so taking it always leaves the cursor on
  // a valid line.
  bool literal_pending() const { return segment_ < raw_.literals.size() && segment_ + 1 < raw_.lines.size(); }

  const RawResponse& raw_;
  std::vector<std::string>* movable_;
  std::size_t segment_ = 0;
  std::size_t pos_ = 0;
};

bool is_atom_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // The unsigned comparison lets bytes from 0x80 up through. The backslash and "*" pass too, so
  // flags such as \Seen and \* are read as plain atoms. "[" also passes here, but parse_atom
  // handles it first.
  return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
}

// Reads names such as BODY[HEADER.FIELDS (FROM)]<0> as one atom: inside the brackets spaces and
// parentheses are kept, and after the closing "]" the loop goes on and picks up "<0>". A bracket
// still open at the line end is an error, as is an empty atom.
std::optional<std::string> parse_atom(Cursor& in) {
  std::string out;
  while (!in.at_line_end()) {
    char c = in.peek();
    if (c == '[') {
      // A section specifier: up to the matching "]", spaces and lists included.
      int depth = 0;
      while (!in.at_line_end()) {
        char d = in.peek();
        out.push_back(d);
        in.advance();
        if (d == '[') ++depth;
        if (d == ']' && --depth == 0) break;
      }
      if (depth != 0) return std::nullopt;
      continue;
    }
    if (!is_atom_char(c)) break;
    out.push_back(c);
    in.advance();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_quoted(Cursor& in) {
  if (!in.eat('"')) return std::nullopt;
  std::string out;
  for (;;) {
    if (in.at_line_end()) return std::nullopt;
    char c = in.peek();
    in.advance();
    if (c == '"') return out;
    if (c == '\\') {
      if (in.at_line_end()) return std::nullopt;
      c = in.peek();
      in.advance();
    }
    out.push_back(c);
  }
}

std::optional<ImapValue> parse_value(Cursor& in, int depth);

std::optional<ImapValue> parse_list(Cursor& in, int depth) {
  // The depth is checked before anything is consumed or recursed into. Counting from 0, as FETCH
  // and FLAGS do, 65 nested lists are accepted and the next one fails; status codes start at 1 and
  // get 64.
  if (depth > kMaxDepth || !in.eat('(')) return std::nullopt;
  ImapValue list{ImapValue::Kind::list, {}, {}};
  for (;;) {
    // Spaces are optional here, so adjacent lists such as "(a)(b)" parse as two items, and so does
    // a space before the closing parenthesis.
    while (in.eat(' ')) {
    }
    if (in.eat(')')) return list;
    if (in.at_end()) return std::nullopt;
    auto item = parse_value(in, depth + 1);
    if (!item) return std::nullopt;
    list.items.push_back(std::move(*item));
  }
}

std::optional<ImapValue> parse_value(Cursor& in, int depth) {
  char c = in.peek();
  if (c == '(') return parse_list(in, depth);
  if (c == '"') {
    auto text = parse_quoted(in);
    if (!text) return std::nullopt;
    return ImapValue{ImapValue::Kind::string, std::move(*text), {}};
  }
  // This must come before parse_atom, which stops at "{" and would report an empty atom.
  if (in.at_literal()) {
    auto text = in.take_literal();
    if (!text) return std::nullopt;
    return ImapValue{ImapValue::Kind::string, std::move(*text), {}};
  }
  auto atom = parse_atom(in);
  if (!atom) return std::nullopt;
  // Only a bare NIL, in any case, becomes the nil kind; a quoted "NIL" was returned above as a
  // string.
  if (upper(*atom) == "NIL") return ImapValue{ImapValue::Kind::nil, {}, {}};
  return ImapValue{ImapValue::Kind::atom, std::move(*atom), {}};
}

ImapResult<Response> malformed() { return imap_fail(ImapErrorKind::parse); }

// The word after the tag: OK, NO, BAD, BYE or PREAUTH.
std::optional<StatusWord> status_word(std::string_view word) {
  std::string w = upper(word);
  if (w == "OK") return StatusWord::ok;
  if (w == "NO") return StatusWord::no;
  if (w == "BAD") return StatusWord::bad;
  if (w == "BYE") return StatusWord::bye;
  if (w == "PREAUTH") return StatusWord::preauth;
  return std::nullopt;
}

// [CODE args] and the free text, which is not kept.
bool parse_status_rest(Cursor& in, Response& out) {
  // A status word with nothing after it is accepted, with no code.
  if (in.at_end()) return true;
  if (!in.eat(' ')) return false;
  if (in.eat('[')) {
    std::string code;
    while (!in.at_line_end() && in.peek() != ' ' && in.peek() != ']') {
      code.push_back(in.peek());
      in.advance();
    }
    if (code.empty()) return false;
    out.code = upper(code);
    // A space introduces each argument. "[UIDNEXT 44]" gives code UIDNEXT and the atom "44";
    // "[PERMANENTFLAGS (\Seen \*)]" gives one list. When no space follows, the loop ends and the
    // "]" must be next.
    while (in.eat(' ')) {
      while (in.eat(' ')) {
      }
      if (in.peek() == ']') break;
      if (in.at_line_end()) return false;
      if (in.peek() == '(') {
        auto list = parse_list(in, 1);
        if (!list) return false;
        out.code_values.push_back(std::move(*list));
        continue;
      }
      // Code arguments are atoms or quoted strings up to "]".
      if (in.peek() == '"') {
        auto text = parse_quoted(in);
        if (!text) return false;
        out.code_values.push_back({ImapValue::Kind::string, std::move(*text), {}});
        continue;
      }
      std::string arg;
      while (!in.at_line_end() && in.peek() != ' ' && in.peek() != ']') {
        arg.push_back(in.peek());
        in.advance();
      }
      out.code_values.push_back({ImapValue::Kind::atom, std::move(arg), {}});
    }
    if (!in.eat(']')) return false;
  }
  in.skip_line();  // the server's free text
  return true;
}

bool parse_atom_list_rest(Cursor& in, std::vector<std::string>& atoms) {
  // One space separates atoms. A trailing space is tolerated, so "SEARCH " gives an empty list,
  // but two spaces in a row fail because the second cannot start an atom.
  while (in.eat(' ')) {
    if (in.at_line_end()) break;
    auto atom = parse_atom(in);
    if (!atom) return false;
    atoms.push_back(std::move(*atom));
  }
  return in.at_end();
}

bool parse_fetch(Cursor& in, Response& out) {
  if (!in.eat(' ')) return false;
  auto list = parse_list(in, 0);
  // Items are name and value pairs, so an odd count is malformed. "(UID 7 FLAGS (\Seen))" has four
  // items and yields UID with the atom "7" and FLAGS with a list.
  if (!list || list->items.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < list->items.size(); i += 2) {
    ImapValue& name = list->items[i];
    if (name.kind != ImapValue::Kind::atom) return false;
    // The whole name is upper-cased, section specifier included, because Response::item compares
    // exactly: "body[header]" is found as "BODY[HEADER]".
    std::string key = name.text;
    for (std::size_t k = 0; k < key.size(); ++k) key[k] = ascii_upper(key[k]);
    out.items.emplace_back(std::move(key), std::move(list->items[i + 1]));
  }
  return in.at_end();
}

}  // namespace

std::optional<std::uint32_t> ImapValue::number() const {
  // A quoted "7" is a string and has no number, even though its text consists of digits.
  if (kind != Kind::atom) return std::nullopt;
  return parse_u32(text);
}

std::optional<std::string_view> ImapValue::nstring() const {
  if (kind == Kind::atom || kind == Kind::string) return std::string_view(text);
  return std::nullopt;
}

const ImapValue* Response::item(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::uint32_t> Response::uid() const {
  const ImapValue* value = item("UID");
  return value != nullptr ? value->number() : std::nullopt;
}

namespace {

ImapResult<Response> parse_response(const RawResponse& raw, std::vector<std::string>* movable) {
  Response out;
  // Numbers collected during reading are used as they are; the "* SEARCH" line is not parsed
  // again. The malformed flag is checked first, so an incomplete number list is never returned.
  if (raw.search) {
    if (raw.search_malformed) return malformed();
    out.type = ResponseType::search;
    out.numbers = raw.search_numbers;
    return out;
  }
  if (raw.lines.empty()) return malformed();
  Cursor in(raw, movable);
  if (in.eat('+')) {
    out.type = ResponseType::continuation;
    // "+ text" keeps the text and a bare "+" is accepted with an empty one, but "+text" is
    // malformed. A literal after the line also fails, through at_end() below.
    if (in.eat(' ')) out.text = std::string(in.rest_of_line());
    else if (!in.at_line_end()) return malformed();
    in.skip_line();
    if (!in.at_end()) return malformed();
    return out;
  }
  if (in.eat('*')) {
    if (!in.eat(' ')) return malformed();
    auto word = parse_atom(in);
    if (!word) return malformed();
    // A leading number selects the forms like "* 23 EXISTS"; otherwise the word itself names the
    // response.
    if (auto number = parse_u32(*word)) {
      out.number = *number;
      if (!in.eat(' ')) return malformed();
      auto kind = parse_atom(in);
      if (!kind) return malformed();
      std::string k = upper(*kind);
      if (k == "EXISTS") out.type = ResponseType::exists;
      else if (k == "RECENT") out.type = ResponseType::recent;
      else if (k == "EXPUNGE") out.type = ResponseType::expunge;
      else if (k == "FETCH") {
        out.type = ResponseType::fetch;
        if (!parse_fetch(in, out)) return malformed();
        return out;
      } else {
        out.type = ResponseType::other;
        in.skip_line();
        while (!in.at_end()) {
          if (in.at_literal()) {
            if (!in.take_literal()) return malformed();
          } else {
            in.skip_line();
            break;
          }
        }
        return out;
      }
      if (!in.at_end()) return malformed();
      return out;
    }
    if (auto status = status_word(*word)) {
      out.type = ResponseType::status;
      out.status = *status;
      if (!parse_status_rest(in, out)) return malformed();
      return out;
    }
    std::string w = upper(*word);
    if (w == "EXISTS" || w == "RECENT" || w == "EXPUNGE" || w == "FETCH") return malformed();  // no number
    // A word of digits that gets here was refused by parse_u32, for example 4294967296. It is
    // malformed, and without this test it would pass as an unknown response of type other.
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) return malformed();
    if (w == "CAPABILITY") {
      out.type = ResponseType::capability;
      if (!parse_atom_list_rest(in, out.atoms)) return malformed();
      return out;
    }
    if (w == "FLAGS") {
      out.type = ResponseType::flags;
      if (!in.eat(' ')) return malformed();
      auto list = parse_list(in, 0);
      if (!list || !in.at_end()) return malformed();
      for (auto& item : list->items) {
        if (item.kind != ImapValue::Kind::atom) return malformed();
        out.atoms.push_back(std::move(item.text));
      }
      return out;
    }
    if (w == "SEARCH") {
      out.type = ResponseType::search;
      std::vector<std::string> atoms;
      if (!parse_atom_list_rest(in, atoms)) return malformed();
      for (const auto& a : atoms) {
        // One atom that is not a 32-bit number fails the whole answer, so a caller never gets a
        // shortened result list.
        auto n = parse_u32(a);
        if (!n) return malformed();
        out.numbers.push_back(*n);
      }
      return out;
    }
    if (w == "LIST" || w == "LSUB" || w == "STATUS" || w == "ENABLED" || w == "ID" || w == "NAMESPACE" ||
        w == "ESEARCH" || w == "METADATA" || w == "QUOTA" || w == "QUOTAROOT" || w == "ACL" || w == "MYRIGHTS") {
      out.type = ResponseType::mailbox_data;
    } else {
      out.type = ResponseType::other;
    }
    // The rest is not read; its literals were bounded when they arrived.
    return out;
  }
  // Tagged status.
  auto tag = parse_atom(in);
  // With neither "+" nor "*" in front, the line must be a tag, a space and a status word. BYE and
  // PREAUTH are refused here since they are valid only untagged, which leaves callers with OK, NO
  // or BAD.
  if (!tag || !in.eat(' ')) return malformed();
  auto word = parse_atom(in);
  if (!word) return malformed();
  auto status = status_word(*word);
  if (!status || *status == StatusWord::bye || *status == StatusWord::preauth) return malformed();
  out.type = ResponseType::status;
  out.tag = std::move(*tag);
  out.status = *status;
  if (!parse_status_rest(in, out)) return malformed();
  return out;
}

}  // namespace

ImapResult<Response> parse_response(const RawResponse& raw) { return parse_response(raw, nullptr); }

ImapResult<Response> parse_response_taking_literals(RawResponse& raw) {
  // The vector handed over must be the one inside `raw`, because the cursor checks a literal's
  // size through `raw` and then moves it out through this pointer. If parsing fails midway,
  // literals taken earlier are already gone from `raw`.
  return parse_response(raw, &raw.literals);
}

}  // namespace vurn::integrations::mail_protocol
