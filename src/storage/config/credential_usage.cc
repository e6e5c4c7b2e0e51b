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

CredentialUsageGuard::~CredentialUsageGuard() {
  if (!registry_) return;
  auto lock = registry_->mutex_.lock(kCredentialUsageUnavailableText);
  if (!lock) return;
  auto it = registry_->counts_.find(name_);
  if (it == registry_->counts_.end()) return;
  if (--it->second == 0) registry_->counts_.erase(it);
}

const std::shared_ptr<CredentialUsageRegistry>& credential_usage_registry() {
  static const auto registry = std::make_shared<CredentialUsageRegistry>();
  return registry;
}

}  // namespace vurn::storage
