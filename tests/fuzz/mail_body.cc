// Mail text parts: whatever the header, content and structure say, decoding
// either fails with one of its texts or gives well-formed UTF-8 without
// control characters other than tab, line feed and carriage return, and an
// excerpt ends in its marker. Input: a flags byte (bit 0 HTML, bits 1-3 the
// transfer encoding, bits 4-6 the charset), a size byte, then the MIME
// header, a NUL byte and the content.

#include <array>
#include <string>

#include "domain/content/utf8_text.h"
#include "domain/text/utf8.h"
#include "fuzz_target.h"
#include "integrations/mail/body/body_decoding.h"
#include "integrations/mail/body/html_text.h"

using vurn::fuzz::require;
namespace body = vurn::integrations::mail::body;

namespace {

constexpr std::array<std::string_view, 8> kEncodings = {
    "7bit", "8bit", "binary", "base64", "quoted-printable", "BASE64 ", "x-uuencode", ""};
constexpr std::array<std::string_view, 8> kCharsets = {
    "utf-8", "iso-8859-1", "gbk", "shift_jis", "utf-16le", "iso-2022-jp", "x-user-defined", "nope"};

bool clean(std::string_view text) {
  if (!vurn::domain::text::is_valid_utf8(text)) return false;
  for (const auto& c : vurn::domain::content::Utf8Chars(text)) {
    const char32_t cp = c.code_point;
    if (cp == '\t' || cp == '\n' || cp == '\r') continue;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const auto [header, content] = vurn::fuzz::split_at_nul(vurn::fuzz::as_text(data + 2, size - 2));

  body::TextPartCandidate part;
  part.section_path = {1};
  part.is_html = (flags & 1) != 0;
  part.transfer_encoding = kEncodings[(flags >> 1) & 7];
  if ((flags & 0x80) == 0) part.charset = std::string(kCharsets[(flags >> 4) & 7]);
  // The size byte makes the content shorter than declared (an excerpt), as
  // long, or longer.
  const auto length = static_cast<std::uint32_t>(content.size());
  switch (data[1] % 3) {
    case 0: part.declared_size = length + 1 + data[1]; break;
    case 1: part.declared_size = length; break;
    default: part.declared_size = length == 0 ? 0 : length - 1; break;
  }

  auto text = body::decode_transfer_encoding(part, header, content);
  if (text) {
    require(vurn::domain::text::is_valid_utf8(*text), "decoded text is UTF-8");
    const bool excerpt = content.size() < part.declared_size;
    require(!excerpt || text->ends_with(body::kExcerptMarker), "an excerpt is marked");
    require(clean(excerpt ? std::string_view(*text).substr(0, text->size() - body::kExcerptMarker.size())
                          : std::string_view(*text)),
            "decoded text has no control characters");
  }

  const std::string plain = body::html_to_text(vurn::fuzz::as_text(data + 2, size - 2));
  require(plain.find("\n\n") == std::string::npos, "converted HTML has no blank line");
  (void)body::decode_html_entities(content);
  return 0;
}
