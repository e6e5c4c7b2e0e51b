/*
 * Settles which origin a key operation applies to: a regional name brings its own origin, and an
 * address given with it must have that same origin.
 */
#include "domain/minimax/minimax_key_scope.h"

#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/minimax/minimax_site.h"
#include "domain/url/url_origin.h"

namespace vurn::domain {

Result<std::string> check_minimax_key_scope(std::string_view name, std::optional<std::string_view> endpoint) {
  std::optional<std::string> fixed;
  if (name == "minimax_cn") fixed = url::url_origin(MINIMAX_CN_ENDPOINT);
  if (name == "minimax_global") fixed = url::url_origin(MINIMAX_GLOBAL_ENDPOINT);
  std::optional<std::string_view> address = endpoint;
  // `address` only views the string held by `fixed`, which must therefore outlive it.
  if (!address && fixed) address = *fixed;
  if (!address) return fail(kMinimaxOriginRequiredText);
  auto origin = url::url_origin(*address);
  if (!origin) return fail(kInvalidMinimaxAddressText);
  if (fixed && *origin != *fixed) return fail(kMinimaxSiteMismatchText);
  return *origin;
}

}  // namespace vurn::domain
