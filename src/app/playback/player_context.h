#pragma once
// PlayerContext: the core's services that the player operations, the
// delivery of a job and the views of the delivery state use (the delivery
// state and its wake-ups, the delivery player, the settings in force, the
// database and the stopping flag), handed by reference instead of the
// whole core. It is built from the core in one place; a holder of the core
// passes the core as it is.
//
//   co_await playback::finish_playback(*core, reason);   // built from the core
//
// Rules: the referenced services belong to the core, which the caller keeps
// alive while the context is in use; each keeps its own locks and their
// order (the settings lock is released before the delivery mutex is taken).

#include <atomic>

#include "app/core/delivery/delivery_service.h"
#include "app/core/settings_service.h"
#include "app/playback/audio_worker.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::app::playback {

struct PlayerContext {
  // The core's own services; implicit, so that the core converts where a
  // context is asked for (made beside the core, in app_core.cc).
  PlayerContext(core::AppCore& core);  // NOLINT: implicit
  // The same services, for a holder of some of them rather than the core.
  PlayerContext(core::DeliveryService& delivery, AudioWorker& audio, core::SettingsService& settings,
                storage::Database& db, const std::atomic<bool>& stopping)
      : delivery(delivery), audio(audio), settings(settings), db(db), stopping(stopping) {}

  core::DeliveryService& delivery;
  AudioWorker& audio;  // the delivery player
  core::SettingsService& settings;
  storage::Database& db;
  const std::atomic<bool>& stopping;

  void notify_changed() const { delivery.notify_changed(); }
  bool is_stopping() const { return stopping.load(); }
  // The core's one clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
};

}  // namespace vurn::app::playback
