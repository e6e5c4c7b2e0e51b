#pragma once
// SummarySettings: the AI summary service (an OpenAI-compatible chat
// completion service) with its optional fallback service, and the origins
// the stored keys were saved for. Plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/settings_voice.h"

namespace vurn::domain::model {

inline constexpr std::string_view kSummaryBaseUrl = kOpenAiBaseUrl;

// The initialisers are the defaults and the values of keys a read record
// leaves out.
struct SummarySettings {
  std::uint32_t context_tokens = 16384;
  std::string base_url{kSummaryBaseUrl};
  std::string model;                // blank: no summary service
  std::string style = "standard";   // "concise", "standard" or "detailed"
  bool fallback_enabled = false;
  std::string fallback_base_url;    // blank: the primary base URL
  std::string fallback_model;       // blank: no fallback service
  // The fallback uses the key of slot "summary" instead of "summary_fallback".
  bool fallback_reuse_key = true;
  // Origins the keys of slots "summary" and "summary_fallback" were saved
  // for; set by the service, never by a client.
  std::optional<std::string> credential_origin;
  std::optional<std::string> fallback_credential_origin;

  static SummarySettings defaults() { return {}; }

  friend bool operator==(const SummarySettings&, const SummarySettings&) = default;
};

// The field number of `key` (0 to 9), or 10 for any other key.
std::size_t summary_settings_field_index(std::string_view key);

// The fallback service's address: `fallback_base_url` trimmed, or the
// primary `base_url` trimmed when the fallback one is blank.
std::string effective_fallback_base_url(const SummarySettings& summary);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SummarySettings> : RecordDefaults {
  using T = vurn::domain::model::SummarySettings;
  static constexpr std::string_view name = "SummarySettings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("context_tokens", &T::context_tokens),
      field("base_url", &T::base_url),
      field("model", &T::model),
      field("style", &T::style),
      field("fallback_enabled", &T::fallback_enabled),
      field("fallback_base_url", &T::fallback_base_url),
      field("fallback_model", &T::fallback_model),
      field("fallback_reuse_key", &T::fallback_reuse_key),
      field("credential_origin", &T::credential_origin, Presence::kDefaulted,
            WriteRule::kSkipIfUnset),
      field("fallback_credential_origin", &T::fallback_credential_origin, Presence::kDefaulted,
            WriteRule::kSkipIfUnset),
  };
};
