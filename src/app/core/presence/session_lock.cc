#include "app/core/presence/session_lock.h"

#include <mutex>

#include "app/playback/player_actions.h"
#include "platform/log/discarded_result.h"
#include "platform/native/session.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/meta/service_markers.h"

namespace vurn::app::core {

namespace {

struct WeakCore {
  std::mutex mutex;
  std::weak_ptr<AppCore> core;
  bool stored = false;
};

WeakCore& weak_core() {
  static WeakCore* slot = new WeakCore;  // outlives every callback
  return *slot;
}

std::shared_ptr<AppCore> upgrade() {
  WeakCore& slot = weak_core();
  std::lock_guard lock(slot.mutex);
  return slot.core.lock();
}

}  // namespace

void install_session_callbacks(const std::shared_ptr<AppCore>& core) {
  {
    WeakCore& slot = weak_core();
    std::lock_guard lock(slot.mutex);
    if (!slot.stored) {
      slot.core = core;
      slot.stored = true;
    }
  }
  vurn_win_set_suspend_callback(&on_session_suspend);
  vurn_win_set_resume_callback(&on_session_resume);
}

void on_session_suspend() {
  auto core = upgrade();
  if (!core) return;
  core->audio.interrupt();
  core->tasks->spawn(watch_session_lock(core));
  // A worker resting on the idle alarm ticks now rather than at its recheck.
  core->delivery.presence_wake.notify_all();
}

void on_session_resume() {
  if (auto core = upgrade()) core->delivery.presence_wake.notify_all();
}

boost::asio::awaitable<void> watch_session_lock(std::shared_ptr<AppCore> core) {
  if (auto state = co_await core->delivery.lock()) {
    DeliveryState& d = **state;
    d.presence.locked = true;
    d.set_presence(domain::model::UserPresence::locked, kSessionLockedReason, core->clock().now_ms());
    d.relock_history();
    d.last_verified_instant.reset();
  }
  platform::discard_result("finish_playback", co_await playback::finish_playback(*core, kSessionLockInterruptedReason));
  storage::discard_result("mark_backlog_pending", co_await storage::db::mark_backlog_pending(core->db));
}

}  // namespace vurn::app::core
