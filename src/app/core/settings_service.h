#pragma once
// SettingsService: the settings in force and what is kept of them, owned by
// the core and handed by reference to whoever reads or writes the settings.
//
//   auto copy = co_await settings.copy();               // a reader
//   auto guard = co_await await_settings_lock(settings); // a writer
//   guard->settings->muted = true;                      // mirrored on release
//
// Rules: `value` is read and written only under `lock` (shared to read,
// exclusive to write, released as soon as the settings are copied).
// `config_lock` (configuration saves and the checks that act on them) and
// `credential_lock` (credential saves) are taken before `lock`, never while
// holding it. `status_mirror` is a plain mutex held only to copy.

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/core/status_mirror.h"
#include "domain/error.h"
#include "domain/model/settings.h"
#include "runtime/async_mutex.h"
#include "runtime/async_rw_lock.h"
#include "runtime/guarded.h"
#include "runtime/lock_guard.h"
#include "runtime/watch.h"

namespace vurn::app::core {

// The `server` settings as each settings writer leaves them: whoever keeps a
// copy of `receiver` wakes at every write, without polling the settings.
struct ServerSettingsWrites {
  using Ends = std::pair<runtime::WatchSender<domain::model::ServerSettings>,
                         runtime::WatchReceiver<domain::model::ServerSettings>>;
  explicit ServerSettingsWrites(Ends ends) : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
  runtime::WatchSender<domain::model::ServerSettings> sender;
  runtime::WatchReceiver<domain::model::ServerSettings> receiver;
};

class SettingsService {
 public:
  SettingsService(domain::model::Settings initial, StatusMirror mirror);
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // A copy of the settings in force (shared lock, released at once).
  boost::asio::awaitable<Result<domain::model::Settings>> copy();

  runtime::AsyncRwLock lock;
  domain::model::Settings value;
  // Kept by the settings writers, the delivery mutex's release hook and the
  // source writers; read by health and service status.
  runtime::Guarded<StatusMirror> status_mirror;
  // Sent by the settings writers as they let go (SettingsWriteGuard).
  ServerSettingsWrites server_settings_writes{runtime::watch(domain::model::ServerSettings{})};
  runtime::AsyncMutex config_lock;
  runtime::AsyncMutex credential_lock;  // credential saves, one at a time
};

// A settings writer's exclusive access: `settings` gives the settings in
// force, changed in place; released when dropped or by unlock(), each time
// copying what the status mirror keeps of them.
class SettingsWriteGuard {
 public:
  SettingsWriteGuard(runtime::LockGuard guard, SettingsService& service);
  SettingsWriteGuard(SettingsWriteGuard&& other) noexcept;
  SettingsWriteGuard& operator=(SettingsWriteGuard&&) = delete;
  ~SettingsWriteGuard();
  void unlock();

  runtime::LockGuard guard;
  domain::model::Settings* settings;

 private:
  void mirror() noexcept;
  SettingsService* service_;
};
boost::asio::awaitable<Result<SettingsWriteGuard>> await_settings_lock(SettingsService& service);

}  // namespace vurn::app::core
