/*
 * Turns an item's relative time to live into an absolute expiry in milliseconds.
 */
#include "domain/model/incoming.h"

#include <algorithm>
#include <limits>

namespace vurn::domain::model {

std::optional<std::int64_t> incoming_expires_at(const Incoming& item, std::int64_t received_at_ms) {
  if (!item.ttl_seconds) return std::nullopt;
  // Clamping before multiplying keeps the product at or below 604800000, so neither it nor the
  // cast can overflow.
  const auto ttl_ms = static_cast<std::int64_t>(std::min(*item.ttl_seconds, kMaxTtlSeconds) * 1000);
  std::int64_t at = 0;
  if (__builtin_add_overflow(received_at_ms, ttl_ms, &at)) return std::numeric_limits<std::int64_t>::max();
  return at;
}

}  // namespace vurn::domain::model
