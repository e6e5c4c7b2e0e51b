#pragma once
// The credential-usage registry: how many holders currently need each
// credential variable (an IMAP session, a connection attempt, a set-up
// check), so that writers of the environment document can tell which
// variables are in use. One per process, shared with every guard.
// Thread-safe; a guard may be dropped on any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "storage/config/breakable_mutex.h"

namespace vurn::storage {

class CredentialUsageGuard;

inline constexpr const char* kCredentialUsageUnavailableText = "Credential usage state unavailable";

class CredentialUsageRegistry {
 public:
  using Counts = std::map<std::string, std::size_t, std::less<>>;

  // The holders of `name`; 0 when it is not registered. Fails with
  // kCredentialUsageUnavailableText when the registry's mutex is broken.
  Result<std::size_t> holders(std::string_view name);

  // Runs `read` on the counts under the mutex; a `read` that throws breaks
  // the mutex, so no later taker trusts counts it may have seen half-made.
  template <class F>
  Result<void> read_counts(F&& read) {
    auto lock = mutex_.lock(kCredentialUsageUnavailableText);
    if (!lock) return std::unexpected(lock.error());
    read(static_cast<const Counts&>(counts_));
    return {};
  }

  // Runs `then` once nobody holds `name`: at once, on this thread, when
  // nobody does now; else on the thread that lets go of the last holder,
  // outside the mutex. For a writer that passed over a variable in use.
  Result<void> when_free(std::string_view name, std::function<void()> then);

 private:
  friend class CredentialUsageGuard;
  friend Result<CredentialUsageGuard> credential_usage_guard(
      std::shared_ptr<CredentialUsageRegistry> registry, std::string_view name);

  BreakableMutex mutex_;
  Counts counts_;  // only names with a count above 0
  // What runs once a name of counts_ is free again.
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> when_free_;
};

// Marks one credential variable as in use while it exists. Move-only.
class CredentialUsageGuard {
 public:
  CredentialUsageGuard(CredentialUsageGuard&& other) noexcept;
  CredentialUsageGuard& operator=(CredentialUsageGuard&&) = delete;
  CredentialUsageGuard(const CredentialUsageGuard&) = delete;
  ~CredentialUsageGuard();

  const std::string& name() const { return name_; }

 private:
  friend Result<CredentialUsageGuard> credential_usage_guard(
      std::shared_ptr<CredentialUsageRegistry> registry, std::string_view name);
  CredentialUsageGuard(std::shared_ptr<CredentialUsageRegistry> registry, std::string name);

  std::shared_ptr<CredentialUsageRegistry> registry_;  // null once moved from
  std::string name_;
};

// Counts one more holder of `name` (the source's `secret_env`, also when
// empty); fails with kCredentialUsageUnavailableText when the mutex is broken.
Result<CredentialUsageGuard> credential_usage_guard(std::shared_ptr<CredentialUsageRegistry> registry,
                                                    std::string_view name);

// The process's registry; it lives as long as the process.
const std::shared_ptr<CredentialUsageRegistry>& credential_usage_registry();

}  // namespace vurn::storage
