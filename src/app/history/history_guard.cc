#include "app/history/history_guard.h"

#include "app/core/delivery/delivery_service.h"
#include "runtime/clock.h"

namespace vurn::app::history {

namespace {

// Present only for a live connection that carries an identity.
const control::ConnectionId* identity_of(const control::RequestContext* caller) {
  if (!caller || !caller->connection_alive() || caller->connection_id.empty()) return nullptr;
  return &caller->connection_id;
}

}  // namespace

bool is_history_locked(const core::HistoryLock& lock, const control::RequestContext* caller,
                       core::HistoryLock::Instant now) {
  if (!lock.password) return false;
  const control::ConnectionId* id = identity_of(caller);
  if (!id || lock.unlocked.empty()) return true;
  const auto entry = lock.unlocked.find(*id);
  if (entry == lock.unlocked.end()) return true;
  const auto& [deadline, generation] = entry->second;
  return generation != lock.generation || now >= deadline;
}

void grant_history_unlock(core::HistoryLock& lock, const control::RequestContext* caller,
                          core::HistoryLock::Instant now) {
  const control::ConnectionId* id = identity_of(caller);
  if (!id) return;
  std::erase_if(lock.unlocked, [&](const auto& entry) { return entry.second.first <= now; });
  lock.unlocked[*id] = {now + kUnlockLifetime, lock.generation};
  if (caller->gui) lock.desktop_holder = *id;
}

void forget_history_unlock(core::HistoryLock& lock, const control::ConnectionId& id) {
  lock.unlocked.erase(id);
  if (lock.desktop_holder == id) lock.desktop_holder.reset();
}

boost::asio::awaitable<Result<void>> history_unlocked(core::DeliveryService& delivery, const runtime::Clock& clock,
                                                      const control::RequestContext* caller) {
  if (caller && !caller->connection_alive()) co_return fail(kUnlockHistoryFirstText);
  auto state = co_await delivery.lock();
  if (!state) co_return fail(kUnlockHistoryFirstText);
  const bool locked = is_history_locked((*state)->history_lock, caller, clock.steady_now());
  state->unlock();
  if (locked) co_return fail(kUnlockHistoryFirstText);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<domain::json::Value>> history_status(core::DeliveryService& delivery,
                                                                   const runtime::Clock& clock,
                                                                   const control::RequestContext* caller) {
  auto state = co_await delivery.lock();
  if (!state) co_return fail(kUnlockHistoryFirstText);
  const core::HistoryLock& lock = (*state)->history_lock;
  const bool enabled = lock.password.has_value();
  const bool locked = is_history_locked(lock, caller, clock.steady_now());
  state->unlock();
  co_return domain::json::Value(
      domain::json::Object{{"enabled", domain::json::Value(enabled)}, {"locked", domain::json::Value(locked)}});
}

}  // namespace vurn::app::history
