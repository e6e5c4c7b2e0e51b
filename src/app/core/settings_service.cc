/*
 * Hands out the settings under one read-write lock and publishes a write as it ends. Readers get a
 * copy and let go of the lock. A writer works through a guard whose release, by unlock() or
 * destruction, refreshes the status mirror and sends the server settings while the lock is still
 * held.
 */
#include "app/core/settings_service.h"

namespace vurn::app::core {

SettingsService::SettingsService(domain::model::Settings initial, StatusMirror mirror)
    : value(std::move(initial)), status_mirror(std::move(mirror)) {}

boost::asio::awaitable<Result<domain::model::Settings>> SettingsService::copy() {
  auto read = co_await lock.read();
  if (!read) co_return std::unexpected(read.error());
  co_return value;
}

boost::asio::awaitable<Result<SettingsWriteGuard>> await_settings_lock(SettingsService& service) {
  auto guard = co_await service.lock.write();
  if (!guard) co_return std::unexpected(guard.error());
  co_return SettingsWriteGuard(std::move(*guard), service);
}

SettingsWriteGuard::SettingsWriteGuard(runtime::LockGuard held, SettingsService& service)
    : guard(std::move(held)), settings(&service.value), service_(&service) {}

SettingsWriteGuard::SettingsWriteGuard(SettingsWriteGuard&& other) noexcept
    : guard(std::move(other.guard)), settings(other.settings), service_(std::exchange(other.service_, nullptr)) {}

SettingsWriteGuard::~SettingsWriteGuard() { mirror(); }

void SettingsWriteGuard::unlock() {
  mirror();
  guard.unlock();
}

void SettingsWriteGuard::mirror() noexcept {
  // A moved-from guard has no service and an unlocked one no longer owns the lock, so nothing is
  // published twice.
  if (service_ == nullptr || !guard.owns()) return;
  if (auto mirror = service_->status_mirror.lock()) mirror_settings(**mirror, *settings);
  service_->server_settings_writes.sender.send(settings->server);
}

}  // namespace vurn::app::core
