#pragma once
// Analysis: the AI verdict on one mail, read from the model's answer (unknown
// keys refused) and kept as JSON text with the mail. Prose is a verdict's
// prose re-rendered in another output language.
//
// The stores read `output_language`, `presentation`, `summary` and `basis` of
// the stored text directly, so those keys and their types are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/mail_presentation.h"
#include "domain/model/purpose_kind.h"

namespace vurn::domain::model {

// What a mail is for.
struct Purpose {
  PurposeKindText kind;
  std::string evidence;  // an exact quote from the mail
  // A real account or business notice, also when mixed with advertising.
  bool substantive_notice = false;

  friend bool operator==(const Purpose&, const Purpose&) = default;
};

// A one-time verification code the model found in a mail. Only read; the AI
// services check it before the verdict is used.
struct CodeCandidate {
  std::string code;
  std::string evidence;
  std::optional<std::string> expires_at;  // asked for as an RFC 3339 timestamp
  std::optional<std::uint64_t> valid_for_seconds;
  std::optional<std::string> expiry_evidence;
  bool expired = false;

  friend bool operator==(const CodeCandidate&, const CodeCandidate&) = default;
};

struct MailMessage;

struct Analysis {
  std::optional<MailPresentation> presentation;  // left out when unset
  std::string output_language = "zh";            // "zh" or "en"
  std::optional<Purpose> purpose;
  // Read, never written: a stored verdict carries no code.
  std::optional<CodeCandidate> verification;
  std::string basis;  // "body", "headers", or empty when not recorded
  std::optional<std::string> fallback_reason;
  std::string category;  // "action", "important", "low"
  std::string summary;
  std::string reason;
  std::string evidence;  // an exact, non-empty quote from the mail
  std::optional<std::string> deadline;

  // Whether the verdict marks a purely promotional mail (`mail`, the mail it
  // was made from, may be null).
  bool is_promotion(const MailMessage* mail) const;

  friend bool operator==(const Analysis&, const Analysis&) = default;
};

// The re-rendering of a verdict's summary, reason, subject and sender.
struct Prose {
  std::string summary;
  std::string reason;
  MailPresentation presentation;  // its body is left empty by the model

  friend bool operator==(const Prose&, const Prose&) = default;
};

inline constexpr std::string_view kBasisBody = "body";
inline constexpr std::string_view kBasisHeaders = "headers";
inline constexpr std::string_view kBodyUnavailable = "正文不可用";

// Makes `analysis` a verdict on the subject and sender alone: basis
// "headers", no code, no deadline, the fallback reason set, and a purpose of
// kind "verification_code" or "promotion" turned into a substantive
// "uncertain" one (such mail stays visible).
void rest_on_headers(Analysis& analysis);

// Whether a finished verdict fits a review run in `output_language`: the
// same language, a presentation, and a summary of at most 500 characters
// for "en" and 180 otherwise.
bool fits_review(const Analysis& analysis, std::string_view output_language);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Purpose> : RecordDefaults {
  using T = vurn::domain::model::Purpose;
  static constexpr std::string_view name = "Purpose";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("evidence", &T::evidence),
      field("substantive_notice", &T::substantive_notice, Presence::kDefaulted),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::CodeCandidate> : RecordDefaults {
  using T = vurn::domain::model::CodeCandidate;
  static constexpr std::string_view name = "CodeCandidate";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("code", &T::code),
      field("evidence", &T::evidence),
      field("expires_at", &T::expires_at, Presence::kDefaulted),
      field("valid_for_seconds", &T::valid_for_seconds, Presence::kDefaulted),
      field("expiry_evidence", &T::expiry_evidence, Presence::kDefaulted),
      field("expired", &T::expired, Presence::kDefaulted),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::Analysis> : RecordDefaults {
  using T = vurn::domain::model::Analysis;
  static constexpr std::string_view name = "Analysis";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("presentation", &T::presentation, Presence::kDefaulted, WriteRule::kSkipIfUnset),
      field("output_language", &T::output_language, Presence::kDefaulted),
      field("purpose", &T::purpose, Presence::kDefaulted),
      field("verification", &T::verification, Presence::kDefaulted, WriteRule::kNever),
      field("basis", &T::basis, Presence::kDefaulted),
      field("fallback_reason", &T::fallback_reason, Presence::kDefaulted),
      field("category", &T::category),
      field("summary", &T::summary),
      field("reason", &T::reason),
      field("evidence", &T::evidence),
      field("deadline", &T::deadline, Presence::kOptional),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::Prose> : RecordDefaults {
  using T = vurn::domain::model::Prose;
  static constexpr std::string_view name = "Prose";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("summary", &T::summary),
      field("reason", &T::reason),
      field("presentation", &T::presentation),
  };
};
