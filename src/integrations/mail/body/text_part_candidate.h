#pragma once
// TextPartCandidate: one text part of a mail's structure that may carry its
// readable body, as the message structure describes it. Plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vurn::integrations::mail::body {

struct TextPartCandidate {
  // IMAP section numbers, each from 1; a single-part message is {1}.
  std::vector<std::uint32_t> section_path;
  // "7bit", "8bit", "binary", "base64" or "quoted-printable" in lower case,
  // else the server's own text.
  std::string transfer_encoding;
  std::optional<std::string> charset;  // the content type's charset parameter
  std::uint32_t declared_size = 0;     // octets, as the structure states
  bool is_html = false;                // text/html; else text/plain

  friend bool operator==(const TextPartCandidate&, const TextPartCandidate&) = default;
};

}  // namespace vurn::integrations::mail::body
