#pragma once
// AppCore: the one shared core of the running service, opened once per
// process by AppCore::open and shared by reference counting with every
// worker, control connection and action handler; it lives until the last
// holder lets go.
//
//   auto core = co_await AppCore::open(std::move(options));   // the host, once
//   auto job = co_await (*core)->ingest.speak_text("你好");
//   (*core)->notify_changed();
//   co_await (*core)->begin_stop();
//
// Rules: the core owns its services (settings, delivery, refresh, the
// history locks, the permits), each with its own locks and rules in its own
// header; the members here change only atomically (`stopping`) or not after
// the start. Where one operation takes locks of two services, the order is:
// the operation lock (await_core_lock) or `settings.config_lock` first,
// then the settings lock, released as soon as the settings are copied, then
// the delivery mutex; nobody waits for the settings lock or the operation
// lock while holding the delivery mutex. The coroutine members need the
// caller to keep the core alive until they finish (callers hold a shared
// reference).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/core/core_locks.h"
#include "app/core/core_texts.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/host_hooks.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_activity.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "app/core/summary_check.h"
#include "app/playback/audio_output.h"
#include "app/playback/audio_worker.h"
#include "app/tasks/task_registry.h"
#include "domain/error.h"
#include "domain/model/incoming.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"
#include "domain/model/usage.h"
#include "domain/model/summary_service.h"
#include "integrations/http/provider_error.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/ingest.h"

namespace vurn::platform::face {
class FaceEmbedder;
class OwnerIdentity;
}  // namespace vurn::platform::face

namespace vurn::app::core {

struct CoreOptions {
  std::filesystem::path data_dir;       // absolute
  std::filesystem::path resources_dir;  // absolute
  std::filesystem::path logs_dir;       // absolute
  std::optional<std::filesystem::path> env_path;  // absolute when present
  std::shared_ptr<HostHooks> host;                // may be null
  // The environment configuration; the start fails without one.
  std::shared_ptr<storage::Environment> environment;
  // The sound system the audio worker plays on; empty: this desktop's.
  playback::AudioOutputFactory audio_output;
  // The face entry of the identity operations; null: the native one.
  std::shared_ptr<platform::face::FaceEmbedder> face_embedder;
  // The owner's face profile and its cache; null: the data directory's,
  // protected for the current user.
  std::shared_ptr<platform::face::OwnerIdentity> identity;
  // The clock of the core and its database; null: the system's.
  std::shared_ptr<const runtime::Clock> clock;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // Checks the paths, opens the database and the configuration store,
  // repairs what the last run left unfinished, completes the settings,
  // starts the audio worker and makes the built-in and environment sources.
  // The first failing step's text; nothing of the core is kept then.
  static boost::asio::awaitable<Result<std::shared_ptr<AppCore>>> open(CoreOptions options);

  // The delivery service's change notification (DeliveryService::notify_changed).
  void notify_changed() { delivery.notify_changed(); }
  // The one clock of the core, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
  // One-way: refuses work from now on, silences the audio, aborts the
  // tracked tasks, shows "stopping" and wakes every waiter.
  boost::asio::awaitable<void> begin_stop();
  bool is_stopping() const { return stopping.load(); }

  // The environment configuration the core was opened with.
  const std::shared_ptr<storage::Environment>& environment() const { return environment_; }

  // Members (see the lock rules above).
  boost::asio::any_io_executor runtime;
  storage::Database db;
  playback::AudioWorker audio;
  // The sound system of further audio workers (voice previews); empty:
  // this desktop's.
  playback::AudioOutputFactory audio_output;
  std::filesystem::path data_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path resources_dir;
  std::optional<std::filesystem::path> env_path;
  std::shared_ptr<platform::face::FaceEmbedder> face_embedder;
  std::shared_ptr<platform::face::OwnerIdentity> identity;
  std::shared_ptr<tasks::TaskRegistry> tasks;
  std::shared_ptr<HostHooks> host;
  CorePermits permits;
  SettingsService settings;
  DeliveryService delivery;
  RefreshService refresh;
  HistoryLocks history_locks;
  runtime::AsyncMutex source_lock;     // source writes, one at a time
  runtime::AsyncMutex operation_lock;  // await_core_lock
  std::atomic<bool> stopping{false};
  // The producers' door to the job store (refuses work once stopping).
  IngestDoor ingest;

  // The parts that start-up made, in the order it made them.
  struct Parts {
    boost::asio::any_io_executor runtime;
    storage::Database db;
    playback::AudioWorker audio;
    CoreOptions options;
    std::shared_ptr<storage::Environment> environment;
    domain::model::Settings settings;
    DeliveryState delivery;
  };
  explicit AppCore(Parts parts);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

 private:
  std::shared_ptr<storage::Environment> environment_;
};

// The operation lock, taken first by the core operations that read the
// settings and act on them. Cannot fail: the lock is never broken by design
// (a broken lock is answered as its error).
boost::asio::awaitable<Result<runtime::LockGuard>> await_core_lock(AppCore& core);

// Brings the status mirror's view of the sources up to date (once at the
// start, then after each write of the sources); a failed read keeps the
// last view.
boost::asio::awaitable<void> mirror_sources(AppCore& core);
// After a write of the sources: mirror_sources, then wakes the waiters of
// `refresh.mail_changed`.
boost::asio::awaitable<void> sources_changed(AppCore& core);

}  // namespace vurn::app::core
