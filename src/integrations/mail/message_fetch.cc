#include "integrations/mail/message_fetch.h"

#include <algorithm>

#include "domain/content/utf8_text.h"
#include "domain/text/case_mapping.h"
#include "integrations/mail/body/body_decoding.h"
#include "integrations/mail/body/mime_header.h"

namespace vurn::integrations::mail {

namespace {

using mail_protocol::ImapValue;
using domain::model::MailMessage;

constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxChildren = 100;
constexpr std::size_t kMaxCandidates = 100;

using domain::text::ascii_lowercase;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parameter_list(const ImapValue& value) {
  std::vector<std::pair<std::string, std::string>> out;
  if (value.kind != ImapValue::Kind::list) return out;
  for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
    auto name = value.items[i].nstring();
    auto text = value.items[i + 1].nstring();
    if (name) out.emplace_back(std::string(*name), text ? std::string(*text) : std::string());
  }
  return out;
}

void read_disposition(const ImapValue& value, BodyPartFields& fields) {
  if (value.kind != ImapValue::Kind::list || value.items.empty()) return;
  auto type = value.items[0].nstring();
  if (!type) return;
  fields.disposition = std::string(*type);
  if (value.items.size() > 1) fields.disposition_parameters = parameter_list(value.items[1]);
}

bool is_attachment_name(std::string_view name) {
  std::string lower = ascii_lowercase(name);
  for (std::string_view base : {std::string_view("name"), std::string_view("filename")}) {
    if (lower == base) return true;
    if (lower.size() > base.size() && lower.starts_with(base) && lower[base.size()] == '*') return true;
  }
  return false;
}

std::string canonical_encoding(std::string_view encoding) {
  std::string lower = ascii_lowercase(encoding);
  for (std::string_view known : {"7bit", "8bit", "binary", "base64", "quoted-printable"}) {
    if (lower == known) return lower;
  }
  return std::string(encoding);
}

// The data of the first item called `section` (such as "BODY[1.MIME]"),
// whatever origin follows it; none when absent.
const ImapValue* section_item(const mail_protocol::Response& response, std::string_view section) {
  for (const auto& [key, value] : response.items) {
    if (key == section || (key.size() > section.size() && key.starts_with(section) && key[section.size()] == '<')) {
      return &value;
    }
  }
  return nullptr;
}

std::string item_data(const ImapValue* value) {
  if (value == nullptr) return {};
  auto text = value->nstring();
  return text ? std::string(*text) : std::string();
}

// The first FETCH response of the command that carries `uid`.
std::optional<mail_protocol::Response> response_for(const mail_protocol::CommandResult& result, std::uint32_t uid,
                                                    bool& malformed) {
  for (const auto& raw : result.untagged) {
    auto parsed = mail_protocol::parse_response(raw);
    if (!parsed) {
      malformed = true;
      return std::nullopt;
    }
    if (parsed->type == mail_protocol::ResponseType::fetch && parsed->uid() == uid) return std::move(*parsed);
  }
  return std::nullopt;
}

// The text before a literal's "{N}", trimmed and upper-cased.
std::string item_before_literal(std::string_view line) {
  std::size_t open = line.rfind('{');
  std::string_view before = open == std::string_view::npos ? line : line.substr(0, open);
  while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
  return ascii_upper(before);
}

mail_protocol::LiteralBound part_bound(std::string_view line) {
  std::string before = item_before_literal(line);
  if (before.ends_with(".MIME]<0>") || before.ends_with(".MIME]")) return {kMaxHeaderBytes, kTextLimitText};
  std::size_t body = before.rfind("BODY[");
  if (body != std::string::npos && (before.ends_with("]") || before.ends_with(">"))) {
    return {kMaxTextBytes, kTextLimitText};
  }
  return {};
}

// Stops at the first character that is not white space (a body can be 2 MiB).
bool is_blank(std::string_view text) {
  for (const domain::content::Utf8Char& c : domain::content::Utf8Chars(text)) {
    if (!domain::content::is_whitespace(c.code_point)) return false;
  }
  return true;
}

std::unexpected<MessageFetchFailure> content_failure(std::string text) {
  return std::unexpected(MessageFetchFailure{std::move(text), true});
}

// A failed command: a broken bound keeps its own text; an answer that cannot
// be read, or a refusal of this mail, is the mail's doing; the rest is the
// connection's.
std::unexpected<MessageFetchFailure> failed(const mail_protocol::ImapError& error, const char* text) {
  using mail_protocol::ImapErrorKind;
  if (error.kind == ImapErrorKind::limit) return content_failure(error.text);
  const bool content = error.kind == ImapErrorKind::parse || error.kind == ImapErrorKind::no ||
                       error.kind == ImapErrorKind::bad || error.kind == ImapErrorKind::other;
  return std::unexpected(MessageFetchFailure{text, content});
}

}  // namespace

mail_protocol::LiteralBound header_literal_bound(std::string_view line) {
  std::string before = item_before_literal(line);
  if (before.ends_with("BODY[HEADER]<0>") || before.ends_with("BODY[HEADER]") || before.ends_with("RFC822.HEADER")) {
    return {kMaxHeaderBytes, kHeaderLimitText};
  }
  return {};
}

std::optional<BodyStructure> parse_body_structure(const ImapValue& value) {
  if (value.kind != ImapValue::Kind::list || value.items.empty()) return std::nullopt;
  const auto& items = value.items;
  BodyStructure node;
  if (items[0].kind == ImapValue::Kind::list) {
    node.multipart = true;
    node.type = "multipart";
    std::size_t i = 0;
    for (; i < items.size() && items[i].kind == ImapValue::Kind::list; ++i) {
      auto child = parse_body_structure(items[i]);
      if (!child) return std::nullopt;
      node.children.push_back(std::move(*child));
    }
    if (i >= items.size()) return std::nullopt;
    auto subtype = items[i].nstring();
    if (!subtype) return std::nullopt;
    node.subtype = std::string(*subtype);
    if (i + 1 < items.size()) node.fields.parameters = parameter_list(items[i + 1]);
    if (i + 2 < items.size()) read_disposition(items[i + 2], node.fields);
    return node;
  }
  if (items.size() < 7) return std::nullopt;
  auto type = items[0].nstring();
  auto subtype = items[1].nstring();
  if (!type || !subtype) return std::nullopt;
  node.type = std::string(*type);
  node.subtype = std::string(*subtype);
  node.fields.parameters = parameter_list(items[2]);
  if (auto encoding = items[5].nstring()) node.encoding = std::string(*encoding);
  node.size = items[6].number().value_or(0);
  std::string lower_type = ascii_lowercase(node.type);
  std::string lower_subtype = ascii_lowercase(node.subtype);
  std::size_t disposition_at = 8;
  if (lower_type == "text") {
    disposition_at = 9;
  } else if (lower_type == "message" && (lower_subtype == "rfc822" || lower_subtype == "global")) {
    disposition_at = 11;
  }
  if (disposition_at < items.size()) read_disposition(items[disposition_at], node.fields);
  return node;
}

bool is_attachment_part(const BodyPartFields& fields) {
  for (const auto& [name, value] : fields.parameters) {
    if (is_attachment_name(name)) return true;
  }
  if (!fields.disposition) return false;
  if (ascii_lowercase(*fields.disposition) != "inline") return true;
  for (const auto& [name, value] : fields.disposition_parameters) {
    if (is_attachment_name(name)) return true;
  }
  return false;
}

void collect_text_parts(const BodyStructure& node, const std::vector<std::uint32_t>& path,
                        std::vector<body::TextPartCandidate>& candidates) {
  if (path.size() > kMaxDepth || candidates.size() >= kMaxCandidates) return;
  if (node.multipart) {
    if (is_attachment_part(node.fields)) return;
    std::size_t count = std::min(node.children.size(), kMaxChildren);
    for (std::size_t n = 0; n < count; ++n) {
      std::vector<std::uint32_t> child = path;
      child.push_back(static_cast<std::uint32_t>(n + 1));
      collect_text_parts(node.children[n], child, candidates);
    }
    return;
  }
  if (ascii_lowercase(node.type) != "text" || is_attachment_part(node.fields)) return;
  std::string subtype = ascii_lowercase(node.subtype);
  if (subtype != "plain" && subtype != "html") return;
  body::TextPartCandidate candidate;
  candidate.section_path = path.empty() ? std::vector<std::uint32_t>{1} : path;
  candidate.transfer_encoding = canonical_encoding(node.encoding);
  for (const auto& [name, value] : node.fields.parameters) {
    if (ascii_lowercase(name) == "charset") {
      candidate.charset = value;
      break;
    }
  }
  candidate.declared_size = node.size;
  candidate.is_html = subtype == "html";
  candidates.push_back(std::move(candidate));
}

MailMessage extract_mail_headers(std::uint32_t uid, std::string_view header_block) {
  MailMessage message;
  message.uid = uid;
  auto headers = body::parse_header_block(header_block);
  if (!headers) return message;
  auto value = [&](std::string_view name) {
    auto raw = body::first_header_value(*headers, name);
    return raw ? body::decode_header_text(*raw) : std::string();
  };
  message.subject = value("Subject");
  message.from = value("From");
  message.date = value("Date");
  return message;
}

std::expected<std::optional<MailMessage>, MessageFetchFailure> fetch_message(mail_protocol::ImapSession& session,
                                                                             std::uint32_t uid) {
  const std::string id = std::to_string(uid);
  mail_protocol::ReadOptions first_options;
  first_options.literal_bound = header_literal_bound;
  auto first = session.connection().run("UID FETCH " + id + " (UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.131072>)",
                                        first_options);
  if (!first) return failed(first.error(), kFetchMetadataText);
  bool malformed = false;
  auto response = response_for(*first, uid, malformed);
  if (malformed) return content_failure(kFetchMetadataText);
  if (!response) return std::optional<MailMessage>{};

  std::string header;
  for (const auto& [key, value] : response->items) {
    if (key == "RFC822.HEADER" || key == "BODY[HEADER]" || key.starts_with("BODY[HEADER]<")) {
      if (value.nstring()) {
        header = item_data(&value);
        break;
      }
    }
  }
  if (header.size() > kMaxHeaderBytes || (header.size() == kMaxHeaderBytes && !header.ends_with("\r\n\r\n"))) {
    return content_failure(kHeaderLimitText);
  }
  MailMessage message = extract_mail_headers(uid, header);

  std::vector<body::TextPartCandidate> candidates;
  if (const ImapValue* structure = response->item("BODYSTRUCTURE")) {
    if (auto tree = parse_body_structure(*structure)) collect_text_parts(*tree, {}, candidates);
  }
  std::vector<const body::TextPartCandidate*> chosen;
  for (bool html : {true, false}) {
    auto found = std::ranges::find_if(candidates, [&](const body::TextPartCandidate& c) {
      return c.is_html == html && c.declared_size != 0;
    });
    if (found != candidates.end()) chosen.push_back(&*found);
  }
  if (chosen.empty()) {
    message.body = std::string(domain::model::kNoReadableBody);
    return std::optional<MailMessage>(std::move(message));
  }

  mail_protocol::ReadOptions part_options;
  part_options.literal_bound = part_bound;
  for (const body::TextPartCandidate* part : chosen) {
    std::string section;
    for (std::uint32_t n : part->section_path) {
      if (!section.empty()) section += '.';
      section += std::to_string(n);
    }
    auto second = session.connection().run(
        "UID FETCH " + id + " (UID BODY.PEEK[" + section + ".MIME]<0.131072> BODY.PEEK[" + section + "]<0.2097152>)",
        part_options);
    if (!second) return failed(second.error(), kFetchTextBodyText);
    bool bad = false;
    auto answer = response_for(*second, uid, bad);
    if (bad) return content_failure(kFetchTextBodyText);
    if (!answer) return std::optional<MailMessage>{};
    std::string mime = item_data(section_item(*answer, "BODY[" + section + ".MIME]"));
    std::string content = item_data(section_item(*answer, "BODY[" + section + "]"));
    if (mime.size() > kMaxHeaderBytes || content.size() > kMaxTextBytes) return content_failure(kTextLimitText);
    auto text = body::decode_transfer_encoding(*part, mime, content);
    if (!text || is_blank(*text)) continue;
    message.body = std::move(*text);
    return std::optional<MailMessage>(std::move(message));
  }
  message.body = std::string(domain::model::kUndecodableBody);
  return std::optional<MailMessage>(std::move(message));
}

std::string_view fetch_failure_category(std::string_view text) {
  if (text == kFetchMetadataText) return "message_metadata";
  if (text == kFetchTextBodyText) return "text_body";
  if (text == kHeaderLimitText) return "header_limit";
  if (text == kTextLimitText) return "text_limit";
  return "other";
}

Result<std::optional<MailMessage>> imap_fetch_message(mail_protocol::ImapSession& session, std::uint32_t uid) {
  auto fetched = fetch_message(session, uid);
  if (!fetched) return fail(std::move(fetched.error().text));
  return std::move(*fetched);
}

}  // namespace vurn::integrations::mail
