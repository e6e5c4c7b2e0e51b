#pragma once
// One mail read by UID from the folder a session has open, without ever
// downloading it whole: its structure and header block first, then at most
// two chosen text parts (HTML before plain text), each with its MIME header,
// within fixed byte bounds. Every fetch is BODY.PEEK with a partial range,
// so no flag changes. On the session's worker thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_message.h"
#include "integrations/mail/body/text_part_candidate.h"
#include "integrations/mail_protocol/imap_response.h"
#include "integrations/mail_protocol/imap_session.h"

namespace vurn::integrations::mail {

inline constexpr std::size_t kMaxHeaderBytes = 131072;
inline constexpr std::size_t kMaxTextBytes = 2097152;

inline constexpr const char* kFetchMetadataText = "Could not fetch IMAP message metadata";
inline constexpr const char* kFetchTextBodyText = "Could not fetch IMAP text body";
inline constexpr const char* kHeaderLimitText = "IMAP server exceeded the requested header size limit";
inline constexpr const char* kTextLimitText = "IMAP server exceeded the requested text size limit";

// The content-type parameters and disposition of a structure node.
struct BodyPartFields {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::optional<std::string> disposition;  // its type, when there is one
  std::vector<std::pair<std::string, std::string>> disposition_parameters;
};

// One node of a BODYSTRUCTURE.
struct BodyStructure {
  bool multipart = false;
  std::string type;     // "multipart" for a multipart node
  std::string subtype;  // as the server wrote it
  BodyPartFields fields;
  std::string encoding;  // as the server wrote it
  std::uint32_t size = 0;
  std::vector<BodyStructure> children;  // multipart only
};

// The structure a BODYSTRUCTURE value describes; none when it is malformed.
std::optional<BodyStructure> parse_body_structure(const mail_protocol::ImapValue& value);

// Whether a node counts as an attachment (a name or filename parameter, or a
// disposition other than inline).
bool is_attachment_part(const BodyPartFields& fields);

// Appends the text parts under `node` (path empty for the message) in
// document order, within 16 levels, 100 children and 100 candidates.
void collect_text_parts(const BodyStructure& node, const std::vector<std::uint32_t>& path,
                        std::vector<body::TextPartCandidate>& candidates);

// The bound of a literal of a header fetch (kMaxHeaderBytes with
// kHeaderLimitText for a header block), given the line before its "{N}".
mail_protocol::LiteralBound header_literal_bound(std::string_view line);

// Subject, From and Date of a header block (RFC 2047 words decoded); empty
// texts when the block cannot be parsed. Never fails.
domain::model::MailMessage extract_mail_headers(std::uint32_t uid, std::string_view header_block);

// The mail; none when the server holds no mail with this UID; or an error text.
Result<std::optional<domain::model::MailMessage>> imap_fetch_message(mail_protocol::ImapSession& session,
                                                                     std::uint32_t uid);

// Why imap_fetch_message failed: its text, and whether the mail itself was the
// cause (an answer that cannot be read, a refusal of this mail, a broken
// bound) rather than the connection.
struct MessageFetchFailure {
  std::string text;
  bool content = false;
};

// A short fixed name of a failure text for log lines: "message_metadata",
// "text_body", "header_limit", "text_limit", else "other".
std::string_view fetch_failure_category(std::string_view text);

// imap_fetch_message with the cause of a failure.
std::expected<std::optional<domain::model::MailMessage>, MessageFetchFailure> fetch_message(
    mail_protocol::ImapSession& session, std::uint32_t uid);

// Told each mail's outcome in order; false stops the walk.
using MessageVisitor = std::function<bool(
    std::uint32_t uid, std::expected<std::optional<domain::model::MailMessage>, MessageFetchFailure> outcome)>;

// fetch_message for each of `uids`, told in order, with the same commands,
// results and errors, but with the commands of up to eight mails out at once
// (one per mail), so that the server is never left waiting for the client.
// Answers may come interleaved: each is told to its mail by its UID. When the
// connection fails, the mail being answered has that failure and every mail
// not yet settled a failure of the connection. On a stop, what was sent
// ahead is read off, so the session stays at a response boundary.
void fetch_messages(mail_protocol::ImapSession& session, std::span<const std::uint32_t> uids,
                    const MessageVisitor& each);

}  // namespace vurn::integrations::mail
