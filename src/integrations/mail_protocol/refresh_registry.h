#pragma once
// The means by which the asynchronous side interrupts blocking IMAP work it
// no longer waits for: a registry of socket duplicates, keyed by the
// registration of each blocking operation, and a shared generation counter.
// request_refresh increments the generation and shuts every registered
// socket down both ways, so a blocked read or write fails at once and a
// worker still connecting stops at its next check.
//
//   RefreshGeneration generation;                       // shared with the owner
//   auto registry = std::make_shared<RefreshRegistry>();
//   auto registration = RefreshRegistration::create("source-1", registry,
//                                                   generation, generation.load());
//   // ...moved into the blocking work, which passes it to imap_connect
//   request_refresh(*registry, generation);             // from any thread
//
// Thread-safe: the map is touched only under its mutex; the generation is
// atomic. A registration is used by one worker thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "domain/error.h"
#include "platform/tls/tls_client.h"
#include "storage/config/breakable_mutex.h"

namespace vurn::integrations::mail_protocol {

inline constexpr const char* kRefreshRequestedText = "IMAP refresh requested";
inline constexpr const char* kRefreshRegisterText = "Could not register IMAP refresh connection";
inline constexpr const char* kRefreshRegistryUnavailableText = "IMAP refresh registry is unavailable";

// A shared counter from 0, changed only by atomic increment. Copies share it.
class RefreshGeneration {
 public:
  RefreshGeneration() : counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  std::uint64_t load() const { return counter_->load(); }
  void increment() const { counter_->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

class RefreshRegistry {
 public:
  // Stores `socket` under `key` unless a refresh was requested since
  // `snapshot`, in which case `connected` is shut down and the refresh text
  // is the result. A socket already stored under the key is closed.
  Result<void> insert(const std::string& key, platform::SocketHandle socket, const platform::SocketHandle& connected,
                      const RefreshGeneration& generation, std::uint64_t snapshot);
  // Removes and closes the socket of `key`; nothing when the mutex is broken.
  void remove(const std::string& key);
  // Shuts every stored socket down; the entries stay.
  void shut_down_all();
  std::size_t size();

 private:
  storage::BreakableMutex mutex_;
  std::map<std::string, platform::SocketHandle> sockets_;
};

// Increments the generation and shuts down every registered socket.
void request_refresh(RefreshRegistry& registry, const RefreshGeneration& generation);

// Held by the asynchronous owner of one blocking operation: dropping it
// requests a refresh. Move-only.
class RefreshGuard {
 public:
  RefreshGuard(std::shared_ptr<RefreshRegistry> registry, RefreshGeneration generation)
      : registry_(std::move(registry)), generation_(std::move(generation)) {}
  RefreshGuard(RefreshGuard&& other) noexcept = default;
  RefreshGuard& operator=(RefreshGuard&&) = delete;
  ~RefreshGuard();

 private:
  std::shared_ptr<RefreshRegistry> registry_;  // null once moved from
  RefreshGeneration generation_;
};

// Moved into one blocking operation; dropping it removes its key.
class RefreshRegistration {
 public:
  // The key is `prefix` + ":" + a fresh UUID v4; fails when no random UUID
  // can be made.
  static Result<RefreshRegistration> create(std::string_view prefix, std::shared_ptr<RefreshRegistry> registry,
                                            RefreshGeneration generation, std::uint64_t snapshot);
  RefreshRegistration(RefreshRegistration&& other) noexcept = default;
  RefreshRegistration& operator=(RefreshRegistration&&) = delete;
  ~RefreshRegistration();

  bool is_refresh_requested() const { return generation_.load() != snapshot_; }
  const std::string& key() const { return key_; }
  // Registers the connected socket (step 6 of opening a session).
  Result<void> register_socket(const platform::SocketHandle& connected) const;

 private:
  RefreshRegistration(std::string key, std::shared_ptr<RefreshRegistry> registry, RefreshGeneration generation,
                      std::uint64_t snapshot)
      : key_(std::move(key)), registry_(std::move(registry)), generation_(std::move(generation)), snapshot_(snapshot) {}

  std::string key_;
  std::shared_ptr<RefreshRegistry> registry_;  // null once moved from
  RefreshGeneration generation_;
  std::uint64_t snapshot_ = 0;
};

}  // namespace vurn::integrations::mail_protocol
