/*
 * Judges from a stored body alone whether a mail has text to use. Both functions recognise a
 * placeholder by its opening words, so those prefixes must stay in step with the placeholder texts
 * in the header.
 */
#include "domain/model/mail_message.h"

#include "domain/text/white_space.h"

#include <cstddef>
#include <string>

namespace vurn::domain::model {
namespace {

constexpr std::string_view kNoTextPrefix = "[No readable text body.";
constexpr std::string_view kUndecodablePrefix = "[Text body could not be decoded.";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool MailMessage::has_readable_body() const {
  std::string rest;
  std::string_view scan = body;
  for (auto at = scan.find(kBodyTruncatedMarker); at != std::string_view::npos; at = scan.find(kBodyTruncatedMarker)) {
    rest.append(scan.substr(0, at));
    scan.remove_prefix(at + kBodyTruncatedMarker.size());
  }
  rest.append(scan);
  if (text::is_blank(rest)) return false;
  if (body.starts_with(kNoTextPrefix) || body.starts_with(kUndecodablePrefix)) return false;
  if (body.size() < 3) return true;
  std::size_t escapes = 0;
  for (std::size_t i = 0; i + 2 < body.size(); ++i) {
    if (body[i] == '=' && is_hex_digit(body[i + 1]) && is_hex_digit(body[i + 2])) ++escapes;
  }
  // Fewer than eight escapes are tolerated at any length. From eight on, their three bytes each
  // may fill at most half the body: 8 escapes (24 bytes) pass in 48 bytes but not in 47.
  return escapes < 8 || 3 * escapes <= body.size() / 2;
}

std::string_view body_state_of(const MailMessage& mail) {
  if (mail.body.starts_with(kNoTextPrefix)) return "no_text";
  if (mail.body.starts_with(kUndecodablePrefix)) return "unreadable";
  return "loaded";
}

}  // namespace vurn::domain::model
