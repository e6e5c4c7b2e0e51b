#pragma once
// The AI summary service that the settings and the stored keys resolve to:
// the primary service, the optional fallback and the fingerprint that
// changes whenever anything deciding where and how summaries are made
// changes. Values without references to the settings; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/model/settings.h"

namespace vurn::domain::model {

// The endpoint one chat request goes to.
struct SummaryService {
  std::string base_url;  // trimmed
  std::string model;     // trimmed
  std::string api_key;   // secret: never log or show
  std::string style;
  std::uint32_t context_tokens = 0;
};

// The fallback as a service of its own: the summary settings with the
// route's address and model and the fallback turned off.
struct FallbackService {
  SummarySettings summary;
  std::string api_key;  // secret
};

struct SummaryServiceConfig {
  SummarySettings summary;  // as stored, not trimmed
  std::string output_language;
  std::string api_key;  // the primary key; secret
  // 64 lower-case hex digits; holds only digests of the keys.
  std::string fingerprint;
  std::optional<FallbackService> fallback;
};

// The endpoints the chat requests of a resolved service use.
SummaryService primary_endpoint(const SummaryServiceConfig& config);
SummaryService fallback_endpoint(const FallbackService& fallback);

}  // namespace vurn::domain::model
