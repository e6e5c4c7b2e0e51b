#pragma once
// PresenceServices: the core's services that the camera presence check and
// the session lock use (the delivery state and player, the settings, the
// database, the core's task registry, the face identity and its resources),
// handed in place of the whole core. `delivery` shares the core's ownership
// (an aliasing pointer): a holder keeps the core alive, and with it what the
// references name.
//
//   co_await watch_session_lock(core);   // made from a shared core

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/core/delivery/delivery_service.h"
#include "app/core/settings_service.h"
#include "app/playback/audio_worker.h"
#include "app/playback/player_context.h"
#include "app/tasks/task_registry.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::platform::face {
class FaceEmbedder;
class OwnerIdentity;
}  // namespace vurn::platform::face

namespace vurn::app::core {

class AppCore;

struct PresenceServices {
  // The core's own services; implicit, so that a shared core converts where
  // the services are asked for (made beside the core, in app_core.cc).
  PresenceServices(const std::shared_ptr<AppCore>& core);  // NOLINT: implicit

  std::shared_ptr<DeliveryService> delivery;
  playback::AudioWorker& audio;  // the delivery player
  SettingsService& settings;
  storage::Database& db;
  const std::atomic<bool>& stopping;
  tasks::TaskRegistry& tasks;
  const std::filesystem::path& resources_dir;
  const std::shared_ptr<platform::face::OwnerIdentity>& identity;
  const std::shared_ptr<platform::face::FaceEmbedder>& face_embedder;

  // The core's clock, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
  void notify_changed() const { delivery->notify_changed(); }
  playback::PlayerContext player() const { return {*delivery, audio, settings, db, stopping}; }
};

}  // namespace vurn::app::core
