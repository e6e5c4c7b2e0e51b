#include "integrations/mail/body/body_decoding.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "domain/content/utf8_text.h"
#include "domain/text/case_mapping.h"
#include "integrations/mail/body/charset.h"
#include "integrations/mail/body/html_text.h"
#include "integrations/mail/body/mime_header.h"
#include "integrations/mail/body/mime_library.h"

namespace vurn::integrations::mail::body {
namespace {

constexpr std::array<std::string_view, 5> kTransferEncodings = {"7bit", "8bit", "binary", "base64",
                                                                "quoted-printable"};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The cut end of an excerpt, made decodable: a view of `content`, or of
// `stripped` where base64 had its white space taken out.
std::string_view repair_excerpt(std::string_view encoding, std::string_view content, std::string& stripped) {
  if (encoding == "base64") {
    stripped.assign(content);
    std::erase_if(stripped, [](char c) {
      return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    });
    stripped.resize(stripped.size() / 4 * 4);
    return stripped;
  }
  if (encoding == "quoted-printable") {
    if (!content.empty() && content.back() == '=') {
      content.remove_suffix(1);
    } else if (content.size() >= 2 && content[content.size() - 2] == '=' && is_hex_digit(content.back())) {
      content.remove_suffix(2);
    }
  }
  return content;
}

// 7bit, 8bit and binary content is its own decoding.
bool is_identity_encoding(std::string_view encoding) {
  return encoding != "base64" && encoding != "quoted-printable";
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Base64 whose alphabet characters leave a single 6-bit group over holds no
// byte sequence; RFC 2045 has the other characters skipped, as the MIME
// library does.
bool is_broken_base64(std::string_view content) {
  return std::ranges::count_if(content, is_base64_char) % 4 == 1;
}

// The bytes remove_control_chars looks at: C0 controls other than tab, line
// feed and carriage return, DEL, and the lead byte of the C1 controls.
constexpr std::array<bool, 256> kControlCandidates = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[static_cast<std::size_t>(b)] = b != '\t' && b != '\n' && b != '\r';
  table[0x7F] = true;
  table[0xC2] = true;
  return table;
}();

// On well-formed UTF-8: C0 controls and DEL are single bytes, and the C1
// controls U+0080 to U+009F are the pairs C2 80 to C2 9F. In place; the runs
// between them move in one copy each.
void remove_control_chars(std::string& text) {
  char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t read = 0;
  std::size_t write = 0;
  for (;;) {
    std::size_t next = read;
    while (next < size && !kControlCandidates[static_cast<unsigned char>(data[next])]) ++next;
    if (write != read) std::memmove(data + write, data + read, next - read);
    write += next - read;
    if (next == size) break;
    read = next + 1;
    if (static_cast<unsigned char>(data[next]) == 0xC2) {
      const bool c1 = next + 1 < size && static_cast<unsigned char>(data[next + 1]) >= 0x80 &&
                      static_cast<unsigned char>(data[next + 1]) <= 0x9F;
      if (c1) {
        ++read;
      } else {
        data[write++] = data[next];
      }
    }
  }
  text.resize(write);
}

// The labels that name plain ASCII. Servers give them for a part that
// declares no charset (RFC 2045's default), also when its bytes are 8-bit.
bool names_ascii(std::string_view label) {
  const std::string name = domain::text::ascii_lowercase(domain::content::trim(label));
  return name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968";
}

bool is_ascii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes of a part labelled ASCII: 8-bit bytes that form valid UTF-8 are
// read as UTF-8 (a mail client that wrote no charset wrote UTF-8), anything
// else as the label's own encoding.
Result<std::string> decode_ascii_labelled(std::string_view encoding, std::string_view bytes, bool excerpt) {
  if (!is_ascii(bytes)) {
    if (auto utf8 = decode_charset(*encoding_for_label("utf-8"), bytes, excerpt)) return utf8;
  }
  return decode_charset(encoding, bytes, excerpt);
}

}  // namespace

std::optional<std::string> mime_decoded_content(std::string_view charset, std::string_view encoding,
                                                std::string_view content) {
  std::string entity = "Content-Type: text/plain; charset=\"";
  entity += charset;
  entity += "\"\r\nContent-Transfer-Encoding: ";
  entity += encoding;
  entity += "\r\n\r\n";
  entity += content;
  GObjectPtr<GMimeParser> parser = mime_parser_over(entity);
  GObjectPtr<GMimeObject> object(g_mime_parser_construct_part(parser.get(), nullptr));
  if (!object || !GMIME_IS_PART(object.get())) return std::nullopt;
  std::string out;
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object.get()));
  if (wrapper == nullptr) return out;
  GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(wrapper, sink.get()) < 0) return std::nullopt;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return out;
}

Result<std::string> decode_transfer_encoding(const TextPartCandidate& part,
                                             std::string_view mime_header,
                                             std::string_view content) {
  const std::vector<MimeHeader> headers =
      parse_header_block(mime_header).value_or(std::vector<MimeHeader>{});

  const std::string encoding = domain::text::ascii_lowercase(domain::content::trim(
      first_header_value(headers, "Content-Transfer-Encoding").value_or(part.transfer_encoding)));
  if (std::ranges::find(kTransferEncodings, encoding) == kTransferEncodings.end()) {
    return fail(kUnsupportedTransferEncoding);
  }

  const std::optional<std::string> type_header = first_header_value(headers, "Content-Type");
  const ContentType type =
      parse_content_type(type_header ? *type_header : part.is_html ? "text/html" : "text/plain");
  const std::string charset =
      type.parameter("charset").or_else([&] { return part.charset; }).value_or("utf-8");
  if (charset.find_first_of("\r\n\"") != std::string::npos) return fail(kInvalidCharset);

  const bool excerpt = content.size() < part.declared_size;
  std::string stripped;
  const std::string_view repaired = excerpt ? repair_excerpt(encoding, content, stripped) : content;

  // The MIME library undoes base64 and quoted-printable; the other
  // encodings leave the bytes as they are.
  std::optional<std::string> decoded;
  std::string_view bytes = repaired;
  if (!is_identity_encoding(encoding)) {
    decoded = mime_decoded_content(charset, encoding, repaired);
    if (!decoded) return fail(kInvalidMime);
    bytes = *decoded;
  }
  if (encoding == "base64" && is_broken_base64(repaired)) return fail(kInvalidTransferEncoding);

  const std::optional<std::string_view> charset_encoding = encoding_for_label(charset);
  if (!charset_encoding) return fail(kUnsupportedCharset);

  Result<std::string> text = names_ascii(charset) ? decode_ascii_labelled(*charset_encoding, bytes, excerpt)
                                                  : decode_charset(*charset_encoding, bytes, excerpt);
  if (!text) return text;
  if (part.is_html) *text = html_to_text(*text);
  remove_control_chars(*text);
  if (excerpt) {
    *text += '\n';
    *text += kExcerptMarker;
  }
  return text;
}

}  // namespace vurn::integrations::mail::body
