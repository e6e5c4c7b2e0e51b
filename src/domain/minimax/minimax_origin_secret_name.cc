/*
 * Hashes the origin rather than the full endpoint, so addresses that differ only in their path
 * share one credential name.
 */
#include "domain/minimax/minimax_origin_secret_name.h"

#include "domain/operation/fingerprint.h"
#include "domain/url/url_origin.h"

namespace vurn::domain {

Result<std::string> minimax_origin_secret_name(std::string_view endpoint) {
  const auto origin = url::url_origin(endpoint);
  if (!origin) return fail(kInvalidMinimaxAddressText);
  return std::string(kMinimaxOriginSecretPrefix) + operation::sha256_hex(*origin);
}

}  // namespace vurn::domain
