/*
 * Counts the live guards per credential name and runs waiting callbacks when the last guard of a
 * name goes. Making a guard raises the count; its destructor lowers it and erases the entry at
 * zero, so presence in the map means in use. Callbacks wait beside the counts, under the same
 * mutex.
 */
#include "storage/config/credential_usage.h"

#include <utility>

namespace vurn::storage {

Result<std::size_t> CredentialUsageRegistry::holders(std::string_view name) {
  std::size_t count = 0;
  auto read = read_counts([&](const Counts& counts) {
    const auto it = counts.find(name);
    if (it != counts.end()) count = it->second;
  });
  if (!read) return std::unexpected(read.error());
  return count;
}

Result<CredentialUsageGuard> credential_usage_guard(std::shared_ptr<CredentialUsageRegistry> registry,
                                                    std::string_view name) {
  {
    auto lock = registry->mutex_.lock(kCredentialUsageUnavailableText);
    if (!lock) return std::unexpected(lock.error());
    auto it = registry->counts_.try_emplace(std::string(name), 0).first;
    ++it->second;
  }
  return CredentialUsageGuard(std::move(registry), std::string(name));
}

CredentialUsageGuard::CredentialUsageGuard(std::shared_ptr<CredentialUsageRegistry> registry,
                                           std::string name)
    : registry_(std::move(registry)), name_(std::move(name)) {}

CredentialUsageGuard::CredentialUsageGuard(CredentialUsageGuard&& other) noexcept
    : registry_(std::move(other.registry_)), name_(std::move(other.name_)) {}

Result<void> CredentialUsageRegistry::when_free(std::string_view name, std::function<void()> then) {
  {
    auto lock = mutex_.lock(kCredentialUsageUnavailableText);
    if (!lock) return std::unexpected(lock.error());
    // The check and the queueing share one lock, so the last guard cannot go in between and leave
    // the callback waiting.
    if (counts_.contains(name)) {
      when_free_[std::string(name)].push_back(std::move(then));
      return {};
    }
  }
  then();
  return {};
}

CredentialUsageGuard::~CredentialUsageGuard() {
  if (!registry_) return;
  std::vector<std::function<void()>> free_now;
  {
    auto lock = registry_->mutex_.lock(kCredentialUsageUnavailableText);
    if (!lock) return;
    auto it = registry_->counts_.find(name_);
    if (it == registry_->counts_.end()) return;
    // With two guards the first drop goes from 2 to 1 and stops here; the second reaches 0 and
    // goes on.
    if (--it->second > 0) return;
    registry_->counts_.erase(it);
    if (auto waiting = registry_->when_free_.find(name_); waiting != registry_->when_free_.end()) {
      free_now = std::move(waiting->second);
      registry_->when_free_.erase(waiting);
    }
  }
  // The callbacks run unlocked, so they may use the registry again, but an exception from one
  // would end the process, as this destructor is noexcept.
  for (auto& then : free_now) then();
}

const std::shared_ptr<CredentialUsageRegistry>& credential_usage_registry() {
  static const auto registry = std::make_shared<CredentialUsageRegistry>();
  return registry;
}

}  // namespace vurn::storage
