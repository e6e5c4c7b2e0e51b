/*
 * Lists what an AI service configuration lacks. The three checks are independent, so one call
 * reports every gap: an empty base URL and model without a key give all three words.
 */
#include "domain/model/provider_descriptor.h"

#include "domain/content/utf8_text.h"
#include "domain/url/url_origin.h"

namespace vurn::domain::model {

std::vector<std::string_view> provider_descriptor(const SummarySettings& summary, bool key_present) {
  std::vector<std::string_view> missing;
  if (!url::url_origin(summary.base_url)) missing.push_back("service");
  if (content::trim(summary.model).empty()) missing.push_back("model");
  if (!key_present) missing.push_back("key");
  return missing;
}

}  // namespace vurn::domain::model
