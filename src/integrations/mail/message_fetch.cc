#include "integrations/mail/message_fetch.h"

#include <algorithm>
#include <deque>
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

std::string_view item_data(const ImapValue* value) {
  if (value == nullptr) return {};
  return value->nstring().value_or(std::string_view());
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

// One literal bound for every answer of the commands a walk has out: the
// header block, a part's MIME header and a part's content each by its item.
mail_protocol::LiteralBound fetch_literal_bound(std::string_view line) {
  mail_protocol::LiteralBound header = header_literal_bound(line);
  return header.text.empty() ? part_bound(line) : header;
}

// What one command brought for its mail: the FETCH response, once its
// tagged status is in; malformed when an untagged response read up to then
// could not be parsed.
struct Answer {
  std::optional<mail_protocol::Response> fetch;
  bool malformed = false;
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

  std::string_view header;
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
  std::string_view mime = item_data(section_item(*answer, "BODY[" + section + ".MIME]"));
  std::string_view content = item_data(section_item(*answer, "BODY[" + section + "]"));
  if (mime.size() > kMaxHeaderBytes || content.size() > kMaxTextBytes) return content_failure(kTextLimitText);
  auto text = body::decode_transfer_encoding(part, mime, content);
  if (!text || is_blank(*text)) return std::nullopt;
  message.body = std::move(*text);
  return std::optional<MailMessage>(std::move(message));
}

// fetch_messages: each mail's commands are the ones a single fetch sends, one
// at a time per mail, but the first commands of the next mails go out before
// the current answers are in, so the server is never left waiting for the
// client. Every response is told to its command by the UID it carries (a
// mail has at most one command out), so answers may come interleaved.
// Outcomes are told in the order of the UIDs.
class FetchWalk {
 public:
  FetchWalk(mail_protocol::ImapConnection& connection, std::span<const std::uint32_t> uids,
            const MessageVisitor& each)
      : connection_(connection), uids_(uids), each_(each) {
    options_.literal_bound = fetch_literal_bound;
  }

  void run() {
    for (;;) {
      begin_more();
      if (!tell_settled()) {
        read_off();
        return;
      }
      if (told_ == uids_.size()) return;
      // Nothing out: every mail begun was settled and is now told, so the
      // next ones can begin (the window may have been full when tried).
      if (out_.empty()) {
        if (ended_ || begun_ == uids_.size()) return;
        continue;
      }
      auto got = connection_.read_pipelined(options_);
      if (!got) {
        fail_all(got.error());
      } else {
        take(std::move(*got));
      }
    }
  }

 private:
  // A command sent and not yet answered with its tagged status.
  struct Out {
    std::string tag;
    std::size_t mail = 0;              // index into the UIDs
    std::optional<std::size_t> part;   // none: the first command
    std::optional<mail_protocol::Response> fetch;
    bool fits = false;                 // `fetch` holds what was asked for
    bool malformed = false;
    std::optional<std::string> over_bound;
    bool too_much = false;
    std::size_t bytes = 0;
    std::size_t responses = 0;
  };

  struct Mail {
    Begun begun;
    std::optional<Outcome> outcome;
  };

  Mail& mail(std::size_t index) { return mails_[index - told_]; }

  // Mails begun but not yet told, and so commands out, stay few: that bounds
  // what is held in memory.
  static constexpr std::size_t kMailsAhead = 8;

  void begin_more() {
    while (!ended_ && begun_ < uids_.size() && begun_ - told_ < kMailsAhead) {
      // A UID listed twice waits for the first to be answered.
      if (std::ranges::any_of(out_, [&](const Out& o) { return uids_[o.mail] == uids_[begun_]; })) return;
      mails_.emplace_back();
      const std::size_t index = begun_++;
      send(index, std::nullopt, first_command(uids_[index]));
    }
  }

  // Queued: the commands go out together before the next read, and a write
  // that fails fails that read.
  void send(std::size_t index, std::optional<std::size_t> part, const std::string& command) {
    Out out;
    out.tag = connection_.queue_command(command);
    out.mail = index;
    out.part = part;
    out_.push_back(std::move(out));
  }

  // Tells the settled mails at the front; false when the visitor stopped.
  bool tell_settled() {
    while (!mails_.empty() && mails_.front().outcome) {
      Outcome outcome = std::move(*mails_.front().outcome);
      mails_.pop_front();
      const std::uint32_t uid = uids_[told_++];
      if (!each_(uid, std::move(outcome))) return false;
    }
    return true;
  }

  // The commands still out are answered before the session is handed back,
  // so that it stands at a response boundary.
  void read_off() {
    while (!ended_ && !out_.empty()) {
      auto got = connection_.read_pipelined(options_);
      if (!got) return;
      if (auto at = tagged_out(got->raw); at != out_.end()) out_.erase(at);
    }
  }

  std::vector<Out>::iterator tagged_out(const mail_protocol::RawResponse& raw) {
    if (raw.search || raw.lines.empty()) return out_.end();
    const std::string& line = raw.lines.front();
    return std::ranges::find_if(out_, [&](const Out& o) {
      return line.size() > o.tag.size() && line.starts_with(o.tag) && line[o.tag.size()] == ' ';
    });
  }

  // The connection failed while the oldest command out was being answered:
  // that command's mail has the failure, and every mail not yet settled the
  // failure of the connection, as nothing more can be read.
  void fail_all(const mail_protocol::ImapError& error) {
    ended_ = true;
    const Out& oldest = out_.front();
    const char* text = oldest.part ? kFetchTextBodyText : kFetchMetadataText;
    mail(oldest.mail).outcome = failed(error, text);
    for (auto& m : mails_) {
      if (!m.outcome) m.outcome = std::unexpected(MessageFetchFailure{text, false});
    }
    while (begun_ < uids_.size()) {
      mails_.emplace_back();
      mails_.back().outcome = std::unexpected(MessageFetchFailure{text, false});
      ++begun_;
    }
    out_.clear();
  }

  void take(mail_protocol::PipelinedResponse got) {
    if (auto at = tagged_out(got.raw); at != out_.end()) {
      settle(at, got.raw);
      return;
    }
    if (got.raw.search) return;
    std::size_t bytes = 0;
    for (const auto& l : got.raw.lines) bytes += l.size();
    for (const auto& l : got.raw.literals) bytes += l.size();
    auto parsed = mail_protocol::parse_response_taking_literals(got.raw);
    std::optional<std::uint32_t> uid = parsed ? parsed->uid() : loose_uid(got.raw);
    auto owner = std::ranges::find_if(out_, [&](const Out& o) { return uid && uids_[o.mail] == *uid; });
    // What cannot be told to a command is the one's being answered.
    if (owner == out_.end() && (!parsed || got.over_bound)) owner = out_.begin();
    if (owner == out_.end()) return;
    owner->bytes += bytes;
    if (owner->bytes > mail_protocol::kCommandByteLimit || ++owner->responses > mail_protocol::kCommandResponseLimit) {
      owner->too_much = true;
      owner->fetch.reset();
    }
    if (got.over_bound) {
      if (!owner->over_bound) owner->over_bound = std::move(got.over_bound);
      return;
    }
    if (!parsed) {
      owner->malformed = true;
      return;
    }
    if (owner->too_much || parsed->type != mail_protocol::ResponseType::fetch || uid != uids_[owner->mail]) return;
    const bool fits = asked_for(*owner, *parsed);
    if (!owner->fetch || (!owner->fits && fits)) {
      owner->fetch = std::move(*parsed);
      owner->fits = fits;
    }
  }

  bool asked_for(const Out& out, const mail_protocol::Response& response) {
    if (!out.part) return response.item("BODYSTRUCTURE") != nullptr;
    const body::TextPartCandidate& part = mail(out.mail).begun.chosen[*out.part];
    return section_item(response, "BODY[" + section_of(part) + "]") != nullptr;
  }

  // The UID a FETCH response that cannot be parsed names before anything
  // else that is unreadable, so that it is still told to its own mail.
  static std::optional<std::uint32_t> loose_uid(const mail_protocol::RawResponse& raw) {
    if (raw.lines.empty()) return std::nullopt;
    std::string upper = ascii_upper(raw.lines.front());
    std::size_t at = upper.find(" FETCH (");
    if (at == std::string::npos) return std::nullopt;
    at = upper.find("UID ", at);
    if (at == std::string::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + 4; i < upper.size() && upper[i] >= '0' && upper[i] <= '9' && digits < 11; ++i, ++digits) {
      value = value * 10 + static_cast<std::uint64_t>(upper[i] - '0');
    }
    if (digits == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  // The command's answer as a single read of it would give it.
  static mail_protocol::ImapResult<Answer> answer_of(Out& out, const mail_protocol::RawResponse& raw) {
    using mail_protocol::ImapErrorKind;
    if (out.over_bound) return mail_protocol::imap_fail(ImapErrorKind::limit, *out.over_bound);
    if (out.too_much) return mail_protocol::imap_fail(ImapErrorKind::other);
    auto tagged = mail_protocol::parse_response(raw);
    if (!tagged) return std::unexpected(tagged.error());
    if (tagged->status == mail_protocol::StatusWord::no) return mail_protocol::imap_fail(ImapErrorKind::no);
    if (tagged->status == mail_protocol::StatusWord::bad) return mail_protocol::imap_fail(ImapErrorKind::bad);
    return Answer{std::move(out.fetch), out.malformed};
  }

  void settle(std::vector<Out>::iterator at, const mail_protocol::RawResponse& raw) {
    Out out = std::move(*at);
    out_.erase(at);
    auto answer = answer_of(out, raw);
    Mail& m = mail(out.mail);
    const std::uint32_t uid = uids_[out.mail];
    std::optional<std::size_t> next;
    if (!out.part) {
      m.outcome = read_first(answer, uid, m.begun);
      next = 0;
    } else {
      const body::TextPartCandidate& part = m.begun.chosen[*out.part];
      m.outcome = read_part(answer, part, section_of(part), m.begun.message);
      next = *out.part + 1;
    }
    if (m.outcome) return;
    if (*next == m.begun.chosen.size()) {
      m.begun.message.body = std::string(domain::model::kUndecodableBody);
      m.outcome = std::optional<MailMessage>(std::move(m.begun.message));
      return;
    }
    send(out.mail, next, part_command(uid, section_of(m.begun.chosen[*next])));
  }

  mail_protocol::ImapConnection& connection_;
  std::span<const std::uint32_t> uids_;
  const MessageVisitor& each_;
  mail_protocol::ReadOptions options_;
  std::vector<Out> out_;     // in the order sent
  std::deque<Mail> mails_;   // the UIDs from told_ up to begun_
  std::size_t told_ = 0;
  std::size_t begun_ = 0;
  bool ended_ = false;       // the connection failed: nothing more is sent or read
};

}  // namespace

void fetch_messages(mail_protocol::ImapSession& session, std::span<const std::uint32_t> uids,
                    const MessageVisitor& each) {
  FetchWalk(session.connection(), uids, each).run();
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
