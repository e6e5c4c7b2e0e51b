#pragma once
// AppCore: the one shared core of the running service, opened once per
// process by AppCore::open and shared by reference counting with every
// worker, control connection and action handler; it lives until the last
// holder lets go.
//
//   auto core = co_await AppCore::open(std::move(options));   // the host, once
//   auto job = co_await (*core)->speak_text("你好");
//   (*core)->notify_changed();
//   co_await (*core)->begin_stop();
//
// Rules: members change only under their own locks (`settings`, `delivery`
// and the other named locks) or atomically (`stopping`). Lock order: the
// operation lock (await_core_lock) or `config_lock` first, then the settings
// lock, released as soon as the settings are copied, then the delivery
// mutex; nobody waits for the settings lock or the operation lock while
// holding the delivery mutex. The coroutine members need the caller to keep
// the core alive until they finish (callers hold a shared reference).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_state.h"
#include "app/core/delivery/prefetch_outcome.h"
#include "app/core/status_mirror.h"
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
#include "integrations/mail_protocol/refresh_registry.h"
#include "runtime/async_guarded.h"
#include "runtime/async_mutex.h"
#include "runtime/async_rw_lock.h"
#include "runtime/clock.h"
#include "runtime/watch.h"
#include "runtime/guarded.h"
#include "runtime/notify.h"
#include "runtime/semaphore.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/ingest.h"

namespace vurn::platform::face {
class FaceEmbedder;
class OwnerIdentity;
}  // namespace vurn::platform::face

namespace vurn::app::core {

inline constexpr const char* kServiceStoppingText = "Service is stopping";
inline constexpr const char* kSummaryServiceChangedText = "摘要服务、备用网关或密钥已改变，旧任务已停止";
inline constexpr const char* kStoppingReasonText = "后台正在停止";
inline constexpr std::string_view kCoreLogTarget = "vurn_desktop_lib::app::core";

// The service host's side of the core: what the core calls back.
class HostHooks {
 public:
  virtual ~HostHooks() = default;
  // Publishes a change to the clients; called after the core's notifications.
  virtual void changed() = 0;
  // Registers the global shortcuts; the failure's text for the user. It may
  // wait for the host's main thread, so it is awaited. Hosts without
  // shortcut support accept every change.
  virtual boost::asio::awaitable<Result<void>> apply_shortcuts(domain::model::ShortcutSettings /*old_shortcuts*/,
                                                               domain::model::ShortcutSettings /*new_shortcuts*/) {
    co_return Result<void>{};
  }
  // Turns starting at logon on or off; hosts without it accept every change.
  virtual Result<void> set_autostart(bool /*enabled*/) { return {}; }
  // Whether a desktop window holds the camera preview lease.
  virtual bool preview_lease_held() { return false; }
  // What the host reports of itself (the snapshot's diagnostics.host).
  virtual domain::json::Value status() { return domain::json::Value(domain::json::Object{}); }
};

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

// The voice preview that is playing.
struct PreviewSlot {
  std::string id;
  playback::AudioWorker audio;
};

using IngestOutcome = storage::db_jobs::IngestOutcome;
using SummaryCheck = std::expected<domain::model::SummaryServiceConfig, integrations::ProviderError>;

// The `server` settings as each settings writer leaves them: whoever keeps a
// copy of `receiver` wakes at every write, without polling the settings.
struct ServerSettingsWrites {
  using Ends = std::pair<runtime::WatchSender<domain::model::ServerSettings>,
                         runtime::WatchReceiver<domain::model::ServerSettings>>;
  explicit ServerSettingsWrites(Ends ends) : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
  runtime::WatchSender<domain::model::ServerSettings> sender;
  runtime::WatchReceiver<domain::model::ServerSettings> receiver;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // Checks the paths, opens the database and the configuration store,
  // repairs what the last run left unfinished, completes the settings,
  // starts the audio worker and makes the built-in and environment sources.
  // The first failing step's text; nothing of the core is kept then.
  static boost::asio::awaitable<Result<std::shared_ptr<AppCore>>> open(CoreOptions options);

  // Wakes one waiter of `state_changed` and of `delivery_wake` (a permit is
  // stored when nobody waits), then the host's change notification.
  void notify_changed();
  // The one clock of the core, shared with its database.
  const runtime::Clock& clock() const { return *db.clock(); }
  // After mail configuration changed; with `restart` every registered mail
  // wait is ended as a requested refresh and the refresh worker is woken.
  // Then what notify_changed does.
  void wake_mail_watchers(bool restart);
  // Ends every registered mail wait and makes running ones stale: the mail
  // worker starts over with the current sources and credentials.
  void request_mail_refresh();
  // One-way: refuses work from now on, silences the audio, aborts the
  // tracked tasks, shows "stopping" and wakes every waiter.
  boost::asio::awaitable<void> begin_stop();
  bool is_stopping() const { return stopping.load(); }

  // The door through which the service's own producers hand an event of a
  // known source to the job store; `operation_id` names the control
  // operation the item arrives for, which then lists the event and the job.
  boost::asio::awaitable<Result<IngestOutcome>> ensure_running(domain::model::Incoming incoming,
                                                               domain::model::Source source,
                                                               std::optional<std::string> idempotency_key,
                                                               std::string job_kind,
                                                               std::optional<std::string> operation_id = std::nullopt);
  // A text typed in the user interface, spoken as a "speak" job of "local-ui".
  boost::asio::awaitable<Result<IngestOutcome>> speak_text(std::string text,
                                                           std::optional<std::string> operation_id = std::nullopt);
  // The summary service in force; with an expected fingerprint, fails when
  // it is no longer the one a task started with.
  boost::asio::awaitable<SummaryCheck> check_summary_service_unchanged(std::optional<std::string> expected);

  // Counts one provider request in the usage table; every failure is dropped.
  static boost::asio::awaitable<void> record_usage(storage::Database db, domain::model::UsageReport report);

  // A copy of the settings in force (shared lock, released at once).
  boost::asio::awaitable<Result<domain::model::Settings>> settings_copy();
  // The state of every credential slot, with each MiniMax site slot shown by
  // the key of its endpoint under the speech settings in force or given;
  // refreshes the mail bindings first (credential_status.cc).
  boost::asio::awaitable<Result<domain::json::Value>> credential_states();
  boost::asio::awaitable<Result<domain::json::Value>> credential_states_for_speech(
      domain::model::SpeechSettings speech);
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
  std::shared_ptr<runtime::Semaphore> automation_permits;
  std::shared_ptr<runtime::Semaphore> mail_server_permit;
  std::shared_ptr<runtime::Semaphore> summary_permits;
  std::shared_ptr<runtime::Semaphore> permits_d;
  // The new-mail waits of all mail sources, each registered with its socket;
  // request_mail_refresh interrupts every one (see refresh_generation).
  std::shared_ptr<integrations::mail_protocol::RefreshRegistry> mail_connections;
  // `settings_value` is read and written only under `settings`.
  runtime::AsyncRwLock settings;
  domain::model::Settings settings_value;
  // Kept by the settings writers, the delivery mutex's release hook and the
  // source writers (sources_changed); read by health and service status.
  runtime::Guarded<StatusMirror> status_mirror;
  // Sent by the settings writers as they let go (SettingsWriteGuard).
  ServerSettingsWrites server_settings_writes{runtime::watch(domain::model::ServerSettings{})};
  runtime::AsyncGuarded<DeliveryState> delivery;
  runtime::AsyncMutex source_lock;
  runtime::AsyncGuarded<std::optional<PreviewSlot>> preview_slot;
  runtime::Notify state_changed;
  runtime::AsyncMutex history_password_lock;  // one password or face unlock attempt at a time
  runtime::AsyncMutex history_config_lock;    // one history password change at a time
  // The configuration-change notification: wakes all its waiters whenever
  // sources, tokens or credentials are saved.
  runtime::Notify mail_changed;
  runtime::Notify presence_wake;
  runtime::Notify refresh_wake;
  runtime::AsyncMutex config_lock;
  runtime::AsyncMutex credential_lock;  // credential saves, one at a time
  runtime::AsyncMutex operation_lock;  // await_core_lock
  runtime::Notify delivery_wake;
  runtime::Guarded<std::map<std::string, std::string>> keyed_registry;
  PrefetchRegistry prefetch_tasks;  // held only for one map operation
  std::atomic<bool> stopping{false};
  runtime::Guarded<bool> muted;
  // Bumped by every request_mail_refresh: a check of the sources, a change
  // of mail sources or credentials, the stop. A mail wait or check round
  // that began under an older value is stale.
  integrations::mail_protocol::RefreshGeneration refresh_generation;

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

// A settings writer's exclusive access: `settings` gives the settings in
// force, changed in place; released when dropped or by unlock(), each time
// copying what the status mirror keeps of them.
class SettingsWriteGuard {
 public:
  SettingsWriteGuard(runtime::LockGuard guard, AppCore& core);
  SettingsWriteGuard(SettingsWriteGuard&& other) noexcept;
  SettingsWriteGuard& operator=(SettingsWriteGuard&&) = delete;
  ~SettingsWriteGuard();
  void unlock();

  runtime::LockGuard guard;
  domain::model::Settings* settings;

 private:
  void mirror() noexcept;
  AppCore* core_;
};
boost::asio::awaitable<Result<SettingsWriteGuard>> await_settings_lock(AppCore& core);

// Brings the status mirror's view of the sources up to date (once at the
// start, then after each write of the sources); a failed read keeps the
// last view.
boost::asio::awaitable<void> mirror_sources(AppCore& core);
// After a write of the sources: mirror_sources, then wakes the waiters of
// `mail_changed`.
boost::asio::awaitable<void> sources_changed(AppCore& core);

// A source worker's answer to the running refresh round; dropped when the
// round has moved on or the key already answered.
boost::asio::awaitable<void> record_activity(AppCore& core, std::string key, std::uint64_t generation,
                                             std::string message, bool flag);

}  // namespace vurn::app::core
