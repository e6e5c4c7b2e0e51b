#pragma once
// The clean text of one mail text part: its transfer encoding undone, its
// charset converted to UTF-8 (no replacement character is ever produced),
// HTML turned into plain text, control characters removed, and a part that
// arrived shorter than its declared size marked as an excerpt.
// Pure computation; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "integrations/mail/body/text_part_candidate.h"

namespace vurn::integrations::mail::body {

// The error texts; they name the cause and nothing of the mail.
inline constexpr const char* kUnsupportedTransferEncoding = "unsupported transfer encoding";
inline constexpr const char* kInvalidCharset = "invalid charset";
inline constexpr const char* kInvalidMime = "invalid MIME";
inline constexpr const char* kInvalidTransferEncoding = "invalid transfer encoding";
inline constexpr const char* kUnsupportedCharset = "unsupported charset";
inline constexpr const char* kInvalidCharsetData = "invalid charset data";

// Appended (after a line feed) to the text of an excerpt.
inline constexpr std::string_view kExcerptMarker = "[Body excerpt truncated.]";

// `mime_header` is the part's MIME header block (may be empty), `content`
// its content as sent, possibly cut at the fetch bound. Whether the text is
// blank is for the caller to judge.
Result<std::string> decode_transfer_encoding(const TextPartCandidate& part,
                                             std::string_view mime_header,
                                             std::string_view content);

// `content` with its transfer encoding (one of the five above) undone as the
// MIME library reads a text part labelled with `charset`; none when that
// entity does not parse as a part. decode_transfer_encoding calls it for
// base64 and quoted-printable and takes 7bit, 8bit and binary content as it
// is, which is what this gives for them.
std::optional<std::string> mime_decoded_content(std::string_view charset, std::string_view encoding,
                                                std::string_view content);

}  // namespace vurn::integrations::mail::body
