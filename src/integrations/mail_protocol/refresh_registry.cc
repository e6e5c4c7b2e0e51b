/*
 * Lets another thread break off blocking IMAP work by shutting down duplicates of its sockets. A
 * worker's registration puts a duplicate into the map under its own key and takes it out again
 * when destroyed. A refresh request raises the generation first and then shuts down what the map
 * holds.
 */
#include "integrations/mail_protocol/refresh_registry.h"

#include "platform/protection/random_uuid.h"

namespace vurn::integrations::mail_protocol {

Result<void> RefreshRegistry::insert(const std::string& key, platform::SocketHandle socket,
                                     const platform::SocketHandle& connected, const RefreshGeneration& generation,
                                     std::uint64_t snapshot) {
  auto lock = mutex_.lock(kRefreshRegistryUnavailableText);
  if (!lock) return std::unexpected(lock.error());
  // This check must stay under the lock that shut_down_all takes. If the generation still equals
  // the snapshot here, a later refresh has to wait for the lock before its shutdown, and then
  // finds this socket in the map.
  if (generation.load() != snapshot) {
    connected.shut_down();
    return fail(kRefreshRequestedText);
  }
  sockets_.insert_or_assign(key, std::move(socket));
  return {};
}

void RefreshRegistry::remove(const std::string& key) {
  auto lock = mutex_.lock(kRefreshRegistryUnavailableText);
  if (!lock) return;
  sockets_.erase(key);
}

void RefreshRegistry::shut_down_all() {
  auto lock = mutex_.lock(kRefreshRegistryUnavailableText);
  if (!lock) return;
  for (const auto& [key, socket] : sockets_) socket.shut_down();
}

std::size_t RefreshRegistry::size() {
  auto lock = mutex_.lock_even_if_broken();
  return sockets_.size();
}

void request_refresh(RefreshRegistry& registry, const RefreshGeneration& generation) {
  // Must come before the shutdown: otherwise a worker could register between the two with an
  // unchanged generation, and its socket would be missed.
  generation.increment();
  registry.shut_down_all();
}

RefreshGuard::~RefreshGuard() {
  if (registry_) request_refresh(*registry_, generation_);
}

Result<RefreshRegistration> RefreshRegistration::create(std::string_view prefix,
                                                        std::shared_ptr<RefreshRegistry> registry,
                                                        RefreshGeneration generation, std::uint64_t snapshot) {
  auto uuid = platform::random_uuid_v4();
  if (!uuid) return fail(kRefreshRegisterText);
  std::string key(prefix);
  key += ':';
  key += *uuid;
  return RefreshRegistration(std::move(key), std::move(registry), std::move(generation), snapshot);
}

RefreshRegistration::~RefreshRegistration() {
  if (registry_) registry_->remove(key_);
}

Result<void> RefreshRegistration::register_socket(const platform::SocketHandle& connected) const {
  auto duplicate = connected.duplicate();
  if (!duplicate) return fail(kRefreshRegisterText);
  return registry_->insert(key_, std::move(*duplicate), connected, generation_, snapshot_);
}

}  // namespace vurn::integrations::mail_protocol
