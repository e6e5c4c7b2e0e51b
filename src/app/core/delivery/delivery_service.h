#pragma once
// DeliveryService: the delivery state behind the delivery mutex (lock()),
// with the wake-ups of the workers that act on it, the mute flag, the voice
// preview that plays and the running speech prefetches. Owned by the core
// and handed by reference to the workers and handlers of delivery.
//
//   if (auto state = co_await delivery.lock()) (*state)->paused = true;
//   delivery.notify_changed();
//
// Rules: the delivery mutex is taken after the settings lock is released
// and never held while waiting for the settings lock or the core's
// operation lock. `muted` and `prefetch_tasks` are plain mutexes held for
// one read or map operation; `preview_slot` is held around a preview's start
// on its own audio worker and for swapping the slot, taking no other lock
// meanwhile.

#include <memory>
#include <optional>
#include <string>

#include "app/core/delivery/delivery_state.h"
#include "app/core/delivery/prefetch_outcome.h"
#include "app/core/host_hooks.h"
#include "app/playback/audio_worker.h"
#include "runtime/async_guarded.h"
#include "runtime/guarded.h"
#include "runtime/notify.h"

namespace vurn::app::core {

// The voice preview that is playing.
struct PreviewSlot {
  std::string id;
  playback::AudioWorker audio;
};

class DeliveryService : public runtime::AsyncGuarded<DeliveryState> {
 public:
  DeliveryService(DeliveryState initial, bool muted, std::shared_ptr<HostHooks> host);

  // Wakes one waiter of `state_changed` and of `wake` (a permit is stored
  // when nobody waits), then the host's change notification.
  void notify_changed();

  // Wakes the delivery worker: a new job, a played-out part, a change.
  runtime::Notify wake;
  runtime::Notify state_changed;
  // Wakes the presence worker for an early check.
  runtime::Notify presence_wake;
  runtime::Guarded<bool> muted;
  runtime::AsyncGuarded<std::optional<PreviewSlot>> preview_slot;
  PrefetchRegistry prefetch_tasks;  // held only for one map operation

 private:
  std::shared_ptr<HostHooks> host_;
};

}  // namespace vurn::app::core
