/*
 * Records worker answers in the round kept inside the delivery state, and sends the wake-ups that
 * follow a change. Both functions end with the delivery service's change notification.
 */
#include "app/core/refresh_activity.h"

#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/refresh_service.h"

namespace vurn::app::core {

boost::asio::awaitable<void> record_activity(DeliveryService& delivery, const RefreshService& refresh,
                                             const runtime::Clock& clock, std::string key, std::uint64_t generation,
                                             std::string message, bool flag) {
  {
    auto state = co_await delivery.lock();
    if (!state) co_return;
    RefreshRound& round = (*state)->refresh;
    // Compared while the delivery lock is held, so of two answers for one key only the first still
    // finds it pending.
    if (refresh.generation.load() != generation || !round.pending.contains(key)) co_return;
    round.pending.erase(key);
    if (flag) round.flagged.insert(key);
    round.results.insert_or_assign(std::move(key), std::move(message));
    round.running = !round.pending.empty();
    if (!round.running) round.completed_at = clock.now_ms();
  }
  delivery.notify_changed();
}

void wake_mail_watchers(RefreshService& refresh, DeliveryService& delivery, bool restart) {
  if (restart) {
    // The request comes before the wake-up, so woken workers find the new generation.
    refresh.request();
    refresh.wake.notify_all();
  }
  delivery.notify_changed();
}

}  // namespace vurn::app::core
