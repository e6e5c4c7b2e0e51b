#include "domain/url/url.h"

#include "domain/text/utf8.h"
#include "domain/url/percent_encoding.h"

namespace vurn::domain::url {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// wherever they stand.
std::u32string prepare_input(std::string_view input) {
  std::u32string decoded;
  for (std::size_t pos = 0; pos < input.size();) {
    text::DecodedChar c = text::decode_at(input, pos);
    decoded.push_back(c.value);
    pos += c.length;
  }
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (decoded[i] != '\t' && decoded[i] != '\n' && decoded[i] != '\r') out.push_back(decoded[i]);
  }
  return out;
}

template <class Char>
bool is_windows_drive_letter(std::basic_string_view<Char> text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<char32_t>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ascii_case_insensitive(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ascii_case_insensitive(s, ".%2e") ||
         equals_ascii_case_insensitive(s, "%2e.") || equals_ascii_case_insensitive(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string_view Url::host_text() const {
  return host ? std::string_view(host->text) : std::string_view();
}

std::string Url::path_text() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += host->text;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> Url::origin() const {
  if (scheme == "blob" && opaque_path) {
    Result<Url> inner = parse_url(*opaque_path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return std::nullopt;
  }
  if (!default_port(scheme) || !host) return std::nullopt;
  std::string out = scheme + "://" + host->text;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

namespace {

// Reads one URL, a code point at a time, through the states of the URL
// grammar. A state may step the position back to read a code point again.
class UrlReader {
 public:
  explicit UrlReader(std::u32string in) : in_(std::move(in)), size_(static_cast<std::ptrdiff_t>(in_.size())) {}

  Result<Url> read() {
    for (p_ = 0;; ++p_) {
      const char32_t c = p_ < size_ ? in_[static_cast<std::size_t>(p_)] : kEof;
      if (auto ok = step(c); !ok) return std::unexpected(ok.error());
      if (p_ >= size_) break;
    }
    return std::move(url_);
  }

 private:
  Result<void> step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start(c);
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
        return special_authority_slashes(c);
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes(c);
      case State::path_or_authority:
        return path_or_authority(c);
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        return file(c);
      case State::file_slash:
        return file_slash(c);
      case State::file_host:
        return file_host(c);
      case State::path_start:
        return path_start(c);
      case State::path:
        return path(c);
      case State::opaque_path:
        return opaque_path(c);
      case State::query:
        return query(c);
      case State::fragment:
        return fragment(c);
    }
    return {};
  }

  bool next_is(char32_t want) const { return p_ + 1 < size_ && in_[static_cast<std::size_t>(p_ + 1)] == want; }
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  void reread() { --p_; }

  Result<Host> host_from_buffer() {
    Result<Host> host = parse_host(to_utf8(buffer_), !special_);
    buffer_.clear();
    return host;
  }

  void begin_query() {
    url_.query.emplace();
    state_ = State::query;
  }
  void begin_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }

  Result<void> scheme_start(char32_t c) {
    if (!is_ascii_alpha(c)) return fail("URL has no scheme");
    buffer_.push_back(ascii_lower(c));
    state_ = State::scheme;
    return {};
  }

  Result<void> scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return {};
    }
    if (c != ':') return fail("URL has no scheme");
    url_.scheme = to_utf8(buffer_);
    buffer_.clear();
    special_ = url_.is_special();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special_) {
      state_ = State::special_authority_slashes;
    } else if (next_is('/')) {
      state_ = State::path_or_authority;
      ++p_;
    } else {
      url_.opaque_path.emplace();
      state_ = State::opaque_path;
    }
    return {};
  }

  Result<void> special_authority_slashes(char32_t c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && next_is('/')) {
      ++p_;
    } else {
      reread();
    }
    return {};
  }

  Result<void> special_authority_ignore_slashes(char32_t c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      reread();
    }
    return {};
  }

  Result<void> path_or_authority(char32_t c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      reread();
    }
    return {};
  }

  // Userinfo before the last "@"; at the authority's end the host is read
  // again from its first code point.
  Result<void> authority(char32_t c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("URL has credentials but no host");
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("URL is missing a host");
      Result<Host> host = host_from_buffer();
      if (!host) return std::unexpected(host.error());
      url_.host = std::move(*host);
      state_ = State::port;
    } else if (ends_authority(c)) {
      reread();
      if (special_ && buffer_.empty()) return fail("URL is missing a host");
      Result<Host> host = host_from_buffer();
      if (!host) return std::unexpected(host.error());
      url_.host = std::move(*host);
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return {};
  }

  Result<void> port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return {};
    }
    if (!ends_authority(c)) return fail("URL port is invalid");
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char32_t d : buffer_) {
        port = port * 10 + (d - '0');
        if (port > 65535) return fail("URL port is out of range");
      }
      if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::path_start;
    reread();
    return {};
  }

  Result<void> file(char32_t c) {
    url_.host = Host{};
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else {
      state_ = State::path;
      reread();
    }
    return {};
  }

  Result<void> file_slash(char32_t c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
    } else {
      state_ = State::path;
      reread();
    }
    return {};
  }

  Result<void> file_host(char32_t c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(c);
      return {};
    }
    reread();
    if (is_windows_drive_letter(std::u32string_view(buffer_))) {
      // "file://C:/x": the drive letter is the first path segment.
      segment_ = to_utf8(buffer_);
      buffer_.clear();
      state_ = State::path;
      return {};
    }
    if (buffer_.empty()) {
      url_.host = Host{};
    } else {
      Result<Host> host = host_from_buffer();
      if (!host) return std::unexpected(host.error());
      if (host->text == "localhost") *host = Host{};
      url_.host = std::move(*host);
    }
    state_ = State::path_start;
    return {};
  }

  Result<void> path_start(char32_t c) {
    if (special_) {
      state_ = State::path;
      if (c != '/' && c != '\\') reread();
    } else if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') reread();
    }
    return {};
  }

  // Ends the segment read so far: ".." drops the last one, "." none.
  void end_segment(bool slash) {
    if (is_double_dot_segment(segment_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(segment_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(std::string_view(segment_))) {
        segment_[1] = ':';
      }
      url_.path.push_back(segment_);
    }
    segment_.clear();
  }

  Result<void> path(char32_t c) {
    const bool slash = c == '/' || (special_ && c == '\\');
    if (c != kEof && !slash && c != '?' && c != '#') {
      append_percent_encoded(segment_, c, EncodeSet::path);
      return {};
    }
    end_segment(slash);
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    }
    return {};
  }

  Result<void> opaque_path(char32_t c) {
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      append_percent_encoded(*url_.opaque_path, c, EncodeSet::c0_control);
    }
    return {};
  }

  Result<void> query(char32_t c) {
    if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      append_percent_encoded(*url_.query, c, special_ ? EncodeSet::special_query : EncodeSet::query);
    }
    return {};
  }

  Result<void> fragment(char32_t c) {
    if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
    return {};
  }

  const std::u32string in_;
  const std::ptrdiff_t size_;
  std::ptrdiff_t p_ = 0;
  Url url_;
  State state_ = State::scheme_start;
  std::u32string buffer_;  // scheme, userinfo, host and port text
  std::string segment_;    // the path segment being read, already encoded
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool special_ = false;
};

}  // namespace

Result<Url> parse_url(std::string_view input) {
  if (!text::is_valid_utf8(input)) return fail("URL is not valid UTF-8");
  return UrlReader(prepare_input(input)).read();
}

}  // namespace vurn::domain::url
