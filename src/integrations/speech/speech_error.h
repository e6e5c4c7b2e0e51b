#pragma once
// SpeechError: the failure of a synthesis: a text to show (never a server
// message, never a key) and what the caller may do about it. Plain value.

#include <cstdint>
#include <expected>
#include <string>

namespace vurn::integrations::speech {

enum class SpeechErrorKind : std::uint8_t {
  kBilling = 0,    // no balance or quota left; retrying does not help
  kTemporary = 1,  // a later attempt may succeed
  kPermanent = 2,  // the request, settings or credential must change first
};

struct SpeechError {
  std::string message;
  SpeechErrorKind kind = SpeechErrorKind::kPermanent;

  friend bool operator==(const SpeechError&, const SpeechError&) = default;
};

// Encoded audio (MP3 or WAV) or the failure.
using SpeechResult = std::expected<std::string, SpeechError>;

}  // namespace vurn::integrations::speech
