/*
 * Reduces resolved summary settings, primary or fallback, to the endpoint of a chat request
 * through one shared builder, so both are trimmed alike.
 */
#include "domain/model/summary_service.h"

#include "domain/content/utf8_text.h"

namespace vurn::domain::model {
namespace {

SummaryService endpoint_of(const SummarySettings& s, const std::string& key) {
  SummaryService endpoint;
  // Only this copy is trimmed; the settings keep their text, and the key is taken as it is.
  endpoint.base_url = std::string(content::trim(s.base_url));
  endpoint.model = std::string(content::trim(s.model));
  endpoint.api_key = key;
  endpoint.style = s.style;
  endpoint.context_tokens = s.context_tokens;
  return endpoint;
}

}  // namespace

SummaryService primary_endpoint(const SummaryServiceConfig& config) {
  return endpoint_of(config.summary, config.api_key);
}

SummaryService fallback_endpoint(const FallbackService& fallback) {
  return endpoint_of(fallback.summary, fallback.api_key);
}

}  // namespace vurn::domain::model
