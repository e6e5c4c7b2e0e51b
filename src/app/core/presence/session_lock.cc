#include "app/core/presence/session_lock.h"

#include <mutex>
#include <optional>

#include "app/playback/player_actions.h"
#include "platform/log/discarded_result.h"
#include "platform/native/session.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/meta/service_markers.h"

namespace vurn::app::core {

namespace {

// The services of the first core, with its ownership held weakly in `owner`
// (the kept copy's `delivery` is empty): the references are used only while
// `owner` can be upgraded.
struct WeakServices {
  std::mutex mutex;
  std::weak_ptr<DeliveryService> owner;
  std::optional<PresenceServices> services;
};

WeakServices& weak_services() {
  static WeakServices* slot = new WeakServices;  // outlives every callback
  return *slot;
}

std::optional<PresenceServices> upgrade() {
  WeakServices& slot = weak_services();
  std::lock_guard lock(slot.mutex);
  auto delivery = slot.owner.lock();
  if (!delivery || !slot.services) return std::nullopt;
  PresenceServices services = *slot.services;
  services.delivery = std::move(delivery);
  return services;
}

}  // namespace

void install_session_callbacks(const PresenceServices& services) {
  {
    WeakServices& slot = weak_services();
    std::lock_guard lock(slot.mutex);
    if (!slot.services) {
      slot.owner = services.delivery;
      slot.services.emplace(services);
      slot.services->delivery.reset();
    }
  }
  vurn_win_set_suspend_callback(&on_session_suspend);
  vurn_win_set_resume_callback(&on_session_resume);
}

void on_session_suspend() {
  auto services = upgrade();
  if (!services) return;
  services->audio.interrupt();
  services->tasks.spawn(watch_session_lock(*services));
  // A worker resting on the idle alarm ticks now rather than at its recheck.
  services->delivery->presence_wake.notify_all();
}

void on_session_resume() {
  if (auto services = upgrade()) services->delivery->presence_wake.notify_all();
}

boost::asio::awaitable<void> watch_session_lock(PresenceServices services) {
  if (auto state = co_await services.delivery->lock()) {
    DeliveryState& d = **state;
    d.presence.locked = true;
    d.set_presence(domain::model::UserPresence::locked, kSessionLockedReason, services.clock().now_ms());
    d.relock_history();
    d.last_verified_instant.reset();
  }
  platform::discard_result("finish_playback",
                           co_await playback::finish_playback(services.player(), kSessionLockInterruptedReason));
  storage::discard_result("mark_backlog_pending", co_await storage::db::mark_backlog_pending(services.db));
}

}  // namespace vurn::app::core
