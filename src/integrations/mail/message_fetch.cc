#include "integrations/mail/message_fetch.h"

#include <algorithm>
#include <utility>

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

namespace {

using Outcome = std::expected<std::optional<MailMessage>, MessageFetchFailure>;

std::string first_command(std::uint32_t uid) {
  return "UID FETCH " + std::to_string(uid) + " (UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.131072>)";
}

std::string section_of(const body::TextPartCandidate& part) {
  std::string section;
  for (std::uint32_t n : part.section_path) {
    if (!section.empty()) section += '.';
    section += std::to_string(n);
  }
  return section;
}

std::string part_command(std::uint32_t uid, const std::string& section) {
  return "UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[" + section + ".MIME]<0.131072> BODY.PEEK[" + section +
         "]<0.2097152>)";
}

mail_protocol::ReadOptions first_options() {
  mail_protocol::ReadOptions options;
  options.literal_bound = header_literal_bound;
  return options;
}

mail_protocol::ReadOptions part_options() {
  mail_protocol::ReadOptions options;
  options.literal_bound = part_bound;
  return options;
}

// Whether the connection still stands at a response boundary after `error`:
// a tagged refusal or an unreadable tagged line was read whole, and an
// answer with a literal over its bound was read off (or the connection
// ended); a broken stream leaves the rest of the answer unread.
bool leaves_sync(const mail_protocol::ImapError& error) {
  using mail_protocol::ImapErrorKind;
  return error.kind == ImapErrorKind::no || error.kind == ImapErrorKind::bad || error.kind == ImapErrorKind::parse ||
         error.kind == ImapErrorKind::limit;
}

// What one command brought for its mail: the FETCH response, once its
// tagged status is in; malformed when an untagged response read up to then
// could not be parsed.
struct Answer {
  std::optional<mail_protocol::Response> fetch;
  bool malformed = false;
};

// The untagged responses read so far and not yet taken. A server may answer
// commands sent together interleaved, so a mail's FETCH response can arrive
// before or after another command's tagged status.
class ResponsePool {
 public:
  explicit ResponsePool(mail_protocol::ImapConnection& connection) : connection_(connection) {}

  // Reads up to `tag`, keeping every untagged response.
  mail_protocol::ImapResult<bool> read(const std::string& tag, const mail_protocol::ReadOptions& options) {
    auto result = connection_.read_until_tagged(tag, options);
    if (!result) return std::unexpected(result.error());
    bool malformed = false;
    for (const auto& raw : result->untagged) {
      auto parsed = mail_protocol::parse_response(raw);
      if (!parsed) malformed = true;
      else if (parsed->type == mail_protocol::ResponseType::fetch) kept_.push_back(std::move(*parsed));
    }
    return malformed;
  }

  // Takes the first FETCH response of `uid` that `fits`, else the first of
  // `uid` at all.
  template <class Fits>
  std::optional<mail_protocol::Response> take(std::uint32_t uid, Fits fits) {
    auto of_uid = [uid](const mail_protocol::Response& r) { return r.uid() == uid; };
    auto found = std::ranges::find_if(kept_, [&](const mail_protocol::Response& r) { return of_uid(r) && fits(r); });
    if (found == kept_.end()) found = std::ranges::find_if(kept_, of_uid);
    if (found == kept_.end()) return std::nullopt;
    mail_protocol::Response taken = std::move(*found);
    kept_.erase(found);
    return taken;
  }

  // Drops what belongs to no mail still to come.
  void keep_only(std::optional<std::uint32_t> uid) {
    std::erase_if(kept_, [uid](const mail_protocol::Response& r) { return !uid || r.uid() != *uid; });
  }

 private:
  mail_protocol::ImapConnection& connection_;
  std::vector<mail_protocol::Response> kept_;
};

// A mail after its first command: its header fields and the text parts to
// read, HTML first.
struct Begun {
  MailMessage message;
  std::vector<body::TextPartCandidate> chosen;
};

// The mail's outcome when the first answer settles it; otherwise none, with
// `begun` filled.
std::optional<Outcome> read_first(const mail_protocol::ImapResult<Answer>& first, std::uint32_t uid,
                                  Begun& begun) {
  if (!first) return failed(first.error(), kFetchMetadataText);
  if (first->malformed) return content_failure(kFetchMetadataText);
  const auto& response = first->fetch;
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
  begun.message = extract_mail_headers(uid, header);

  std::vector<body::TextPartCandidate> candidates;
  if (const ImapValue* structure = response->item("BODYSTRUCTURE")) {
    if (auto tree = parse_body_structure(*structure)) collect_text_parts(*tree, {}, candidates);
  }
  for (bool html : {true, false}) {
    auto found = std::ranges::find_if(candidates, [&](const body::TextPartCandidate& c) {
      return c.is_html == html && c.declared_size != 0;
    });
    if (found != candidates.end()) begun.chosen.push_back(*found);
  }
  if (begun.chosen.empty()) {
    begun.message.body = std::string(domain::model::kNoReadableBody);
    return std::optional<MailMessage>(std::move(begun.message));
  }
  return std::nullopt;
}

// The mail's outcome when this part settles it (its text, its absence, a
// failure); none when the part holds no readable text.
std::optional<Outcome> read_part(const mail_protocol::ImapResult<Answer>& second,
                                 const body::TextPartCandidate& part, const std::string& section,
                                 MailMessage& message) {
  if (!second) return failed(second.error(), kFetchTextBodyText);
  if (second->malformed) return content_failure(kFetchTextBodyText);
  const auto& answer = second->fetch;
  if (!answer) return std::optional<MailMessage>{};
  std::string mime = item_data(section_item(*answer, "BODY[" + section + ".MIME]"));
  std::string content = item_data(section_item(*answer, "BODY[" + section + "]"));
  if (mime.size() > kMaxHeaderBytes || content.size() > kMaxTextBytes) return content_failure(kTextLimitText);
  auto text = body::decode_transfer_encoding(part, mime, content);
  if (!text || is_blank(*text)) return std::nullopt;
  message.body = std::move(*text);
  return std::optional<MailMessage>(std::move(message));
}

}  // namespace

void fetch_messages(mail_protocol::ImapSession& session, std::span<const std::uint32_t> uids,
                    const MessageVisitor& each) {
  mail_protocol::ImapConnection& connection = session.connection();
  ResponsePool pool(connection);
  const auto is_first = [](const mail_protocol::Response& r) { return r.item("BODYSTRUCTURE") != nullptr; };
  // The first command of the mail after the current one, once sent, and
  // whether its tagged status was read (when a second text part of the
  // current mail had to be asked for behind it).
  std::optional<std::string> ahead;
  std::optional<mail_protocol::ImapResult<bool>> ahead_read;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const std::uint32_t uid = uids[i];
    const bool last = i + 1 == uids.size();
    std::optional<std::string> tag = std::exchange(ahead, std::nullopt);
    std::optional<mail_protocol::ImapResult<bool>> read = std::exchange(ahead_read, std::nullopt);
    bool in_sync = true;
    const auto answer = [&](const mail_protocol::ImapResult<bool>& got, auto fits) -> mail_protocol::ImapResult<Answer> {
      if (!got) {
        if (!leaves_sync(got.error())) in_sync = false;
        return std::unexpected(got.error());
      }
      return Answer{pool.take(uid, fits), *got};
    };

    std::optional<Outcome> outcome;
    if (!read && !tag) {
      auto sent = connection.send_command(first_command(uid));
      if (sent) tag = std::move(*sent);
      else outcome = failed(sent.error(), kFetchMetadataText);
    }
    if (!outcome && !read) read = pool.read(*tag, first_options());
    Begun begun;
    if (!outcome) outcome = read_first(answer(*read, is_first), uid, begun);
    for (std::size_t p = 0; !outcome && p < begun.chosen.size(); ++p) {
      const body::TextPartCandidate& part = begun.chosen[p];
      const std::string section = section_of(part);
      auto sent = connection.send_command(part_command(uid, section));
      if (!sent) {
        outcome = failed(sent.error(), kFetchTextBodyText);
        break;
      }
      // The next mail's first command goes along with this one, so that a
      // mail costs one round trip.
      if (!last && !ahead) {
        if (auto next = connection.send_command(first_command(uids[i + 1]))) ahead = std::move(*next);
      }
      if (ahead && !ahead_read && p > 0) {
        // Sent before this part: its status comes first.
        ahead_read = pool.read(*ahead, first_options());
        if (!*ahead_read && !leaves_sync(ahead_read->error())) {
          outcome = std::unexpected(MessageFetchFailure{kFetchTextBodyText, false});
          in_sync = false;
          break;
        }
      }
      const std::string body_item = "BODY[" + section + "]";
      auto fits = [&body_item](const mail_protocol::Response& r) { return section_item(r, body_item) != nullptr; };
      outcome = read_part(answer(pool.read(*sent, part_options()), fits), part, section, begun.message);
    }
    if (!outcome) {
      begun.message.body = std::string(domain::model::kUndecodableBody);
      outcome = std::optional<MailMessage>(std::move(begun.message));
    }
    pool.keep_only(last ? std::nullopt : std::optional<std::uint32_t>(uids[i + 1]));
    const bool go_on = each(uid, std::move(*outcome)) && !last;
    if (!go_on) {
      // What was sent ahead is read off, so the session stays at a boundary.
      if (ahead && !ahead_read && in_sync) (void)connection.read_until_tagged(*ahead, first_options());
      return;
    }
  }
}

std::expected<std::optional<MailMessage>, MessageFetchFailure> fetch_message(mail_protocol::ImapSession& session,
                                                                             std::uint32_t uid) {
  Outcome out = std::optional<MailMessage>{};
  const std::uint32_t one[] = {uid};
  fetch_messages(session, one, [&out](std::uint32_t, Outcome outcome) {
    out = std::move(outcome);
    return true;
  });
  return out;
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
