/*
 * Maps speech settings to a site name and a site name back to an endpoint. The two directions
 * agree: resolving the result of minimax_site under the same settings gives the base URL.
 */
#include "domain/minimax/minimax_site.h"

namespace vurn::domain {
namespace {

bool site_switch_in_force(const MinimaxEndpoints& speech) {
  return speech.original_endpoint && *speech.original_endpoint != speech.base_url;
}

bool is_fixed_endpoint(std::string_view url) {
  return url == MINIMAX_CN_ENDPOINT || url == MINIMAX_GLOBAL_ENDPOINT;
}

}  // namespace

bool is_minimax_provider(std::string_view provider) {
  return provider == "minimax" || provider == "minimax_cn" || provider == "minimax_global" ||
         provider == "minimax_custom";
}

std::string_view minimax_site(const MinimaxEndpoints& speech) {
  // Tested first, so a base URL equal to a regional endpoint still counts as "minimax" when no
  // switch is in force.
  if (!site_switch_in_force(speech)) return "minimax";
  if (speech.base_url == MINIMAX_CN_ENDPOINT) return "minimax_cn";
  if (speech.base_url == MINIMAX_GLOBAL_ENDPOINT) return "minimax_global";
  return "minimax_custom";
}

std::optional<std::string> resolve_minimax_site_url(const MinimaxEndpoints& speech,
                                                    std::string_view site) {
  if (site == "minimax") return std::string(speech.original_endpoint.value_or(speech.base_url));
  if (site == "minimax_cn") return std::string(MINIMAX_CN_ENDPOINT);
  if (site == "minimax_global") return std::string(MINIMAX_GLOBAL_ENDPOINT);
  // Mirrors the order of tests in minimax_site: a custom endpoint exists only where that function
  // would answer "minimax_custom".
  if (site == "minimax_custom" && site_switch_in_force(speech) &&
      !is_fixed_endpoint(speech.base_url)) {
    return std::string(speech.base_url);
  }
  return std::nullopt;
}

}  // namespace vurn::domain
