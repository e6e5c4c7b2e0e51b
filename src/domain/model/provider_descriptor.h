#pragma once
// What an AI service configuration still lacks before it can be used.

#include <string_view>
#include <vector>

#include "domain/model/settings_summary.h"

namespace vurn::domain::model {

// In this order: "service" (the base URL is no http or https address with a
// host), "model" (blank) and "key" (no key). Empty: configured.
std::vector<std::string_view> provider_descriptor(const SummarySettings& summary, bool key_present);

}  // namespace vurn::domain::model
