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

Result<Url> parse_url(std::string_view input) {
  if (!text::is_valid_utf8(input)) return fail("URL is not valid UTF-8");
  const std::u32string in = prepare_input(input);
  const auto size = static_cast<std::ptrdiff_t>(in.size());

  Url url;
  State state = State::scheme_start;
  std::u32string buffer;  // scheme, userinfo, host and port text
  std::string segment;    // the path segment being read, already encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;

  auto host_from_buffer = [&]() -> Result<Host> {
    Result<Host> host = parse_host(to_utf8(buffer), !special);
    buffer.clear();
    return host;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < size ? in[static_cast<std::size_t>(p)] : kEof;
    const auto next_is = [&](char32_t want) {
      return p + 1 < size && in[static_cast<std::size_t>(p + 1)] == want;
    };
    const bool ends_authority =
        c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

    switch (state) {
      case State::scheme_start:
        if (!is_ascii_alpha(c)) return fail("URL has no scheme");
        buffer.push_back(ascii_lower(c));
        state = State::scheme;
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          special = url.is_special();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (next_is('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path.emplace();
            state = State::opaque_path;
          }
        } else {
          return fail("URL has no scheme");
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && next_is('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, b,
                                   EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return fail("URL has credentials but no host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("URL is missing a host");
          Result<Host> host = host_from_buffer();
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          state = State::port;
        } else if (ends_authority) {
          --p;
          if (special && buffer.empty()) return fail("URL is missing a host");
          Result<Host> host = host_from_buffer();
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return fail("URL port is out of range");
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("URL port is invalid");
        }
        break;

      case State::file:
        url.host = Host{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(std::u32string_view(buffer))) {
            // "file://C:/x": the drive letter is the first path segment.
            segment = to_utf8(buffer);
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::path_start;
          } else {
            Result<Host> host = host_from_buffer();
            if (!host) return std::unexpected(host.error());
            if (host->text == "localhost") *host = Host{};
            url.host = std::move(*host);
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(segment)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() &&
                is_windows_drive_letter(std::string_view(segment))) {
              segment[1] = ':';
            }
            url.path.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          append_percent_encoded(segment, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          append_percent_encoded(*url.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          append_percent_encoded(*url.query, c,
                                 special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) append_percent_encoded(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    if (p >= size) break;
  }
  return url;
}

}  // namespace vurn::domain::url
