#pragma once
// HistoryLock: who may read the message history while a history password is
// configured. Part of DeliveryState; read and changed under the delivery
// mutex only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "control/request_handler.h"

namespace vurn::app::core {

struct HistoryLock {
  using Instant = std::chrono::steady_clock::time_point;

  // Locked when a non-empty hash is given.
  static HistoryLock from_stored_hash(const std::optional<std::string>& hash);

  // Revokes every unlock: raises the generation, locks while a password is
  // configured, forgets the unlocked callers and the desktop holder.
  void relock();

  std::optional<std::string> password;  // the stored hash; secret
  std::map<control::ConnectionId, std::pair<Instant, std::uint64_t>> unlocked;  // deadline, generation
  std::uint64_t generation = 0;
  bool locked = false;
  std::optional<control::ConnectionId> desktop_holder;
  std::uint32_t failed_attempts = 0;
  std::optional<Instant> blocked_until;
};

}  // namespace vurn::app::core
