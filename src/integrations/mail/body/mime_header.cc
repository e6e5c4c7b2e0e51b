#include "integrations/mail/body/mime_header.h"

#include <algorithm>
#include <string>

#include "domain/content/utf8_text.h"
#include "domain/text/case_mapping.h"
#include "integrations/mail/body/mime_library.h"

namespace vurn::integrations::mail::body {
namespace {

using domain::text::ascii_iequals;

struct GFree {
  void operator()(char* text) const { g_free(text); }
};

std::string text_of(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// A header block in the plain form nearly every server sends: lines ended by
// CR LF, each a name of printable ASCII without a colon, then a colon and a
// value without NUL, CR or LF, or a folded line beginning with a space or a
// tab, up to an optional blank line that ends the block. Its headers as the
// MIME library gives them (unfolded the same way); none for any other block,
// which is left to the library.
std::optional<std::vector<MimeHeader>> plain_header_block(std::string_view block) {
  ensure_mime_library();
  std::vector<MimeHeader> headers;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  std::string name;
  auto finish = [&] {
    if (name.empty()) return;
    const std::string raw(block.substr(value_start, value_end - value_start));
    std::unique_ptr<char, GFree> unfolded(g_mime_utils_header_unfold(raw.c_str()));
    headers.push_back({std::move(name), std::string(domain::content::trim(text_of(unfolded.get())))});
    name.clear();
  };
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
    if (line.empty()) {
      // The blank line ends the block; nothing may follow it.
      if (end + 2 < block.size()) return std::nullopt;
      break;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (name.empty()) return std::nullopt;
      value_end = end;
    } else {
      finish();
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
      for (char c : line.substr(0, colon)) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
      }
      name.assign(line.substr(0, colon));
      value_start = pos + colon + 1;
      value_end = end;
    }
    pos = end == block.size() ? end : end + 2;
  }
  finish();
  return headers;
}

}  // namespace

std::optional<std::vector<MimeHeader>> parse_header_block(std::string_view block) {
  if (auto plain = plain_header_block(block)) return plain;
  return mime_library_header_block(block);
}

std::optional<std::vector<MimeHeader>> mime_library_header_block(std::string_view block) {
  if (block.empty()) return std::vector<MimeHeader>{};
  // The blank line ends the headers also when the block was cut before it.
  std::string entity(block);
  entity += "\r\n\r\n";
  GObjectPtr<GMimeParser> parser = mime_parser_over(entity);
  GObjectPtr<GMimeObject> object(g_mime_parser_construct_part(parser.get(), nullptr));
  if (!object) return std::nullopt;
  GMimeHeaderList* list = g_mime_object_get_header_list(object.get());
  std::vector<MimeHeader> headers;
  const int count = g_mime_header_list_get_count(list);
  headers.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    std::unique_ptr<char, GFree> unfolded(g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
    headers.push_back({text_of(g_mime_header_get_name(header)),
                       std::string(domain::content::trim(text_of(unfolded.get())))});
  }
  return headers;
}

std::optional<std::string> first_header_value(const std::vector<MimeHeader>& headers,
                                              std::string_view name) {
  for (const MimeHeader& header : headers) {
    if (ascii_iequals(header.name, name)) return header.raw_value;
  }
  return std::nullopt;
}

std::string decode_header_text(std::string_view raw_value) {
  ensure_mime_library();
  const std::string value(raw_value);
  std::unique_ptr<char, GFree> decoded(g_mime_utils_header_decode_text(nullptr, value.c_str()));
  return text_of(decoded.get());
}

std::optional<std::string> ContentType::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

ContentType parse_content_type(std::string_view value) {
  ensure_mime_library();
  const std::string text(value);
  GObjectPtr<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, text.c_str()));
  ContentType out;
  if (!parsed) return out;
  out.type = text_of(g_mime_content_type_get_media_type(parsed.get()));
  out.subtype = text_of(g_mime_content_type_get_media_subtype(parsed.get()));
  GMimeParamList* params = g_mime_content_type_get_parameters(parsed.get());
  const int count = params == nullptr ? 0 : g_mime_param_list_length(params);
  for (int i = 0; i < count; ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
    out.parameters.emplace_back(text_of(g_mime_param_get_name(param)),
                                text_of(g_mime_param_get_value(param)));
  }
  return out;
}

}  // namespace vurn::integrations::mail::body
