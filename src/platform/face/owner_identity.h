#pragma once
// OwnerIdentity: the owner's face templates in "identity/owner.dpapi" of the
// data directory (header "VURN_IDENTITY_V1\n" and the profile payload,
// protected for the user), with the process's template cache. Two locks:
// the identity operation lock (held by an identity operation, which only
// tries it, and by a reload or the removal, which wait) and the cache lock;
// taken in that order. A lock whose holder ended abnormally stays broken.
// Blocking: call from blocking threads. One per service process.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/error.h"
#include "platform/face/identity_profile.h"
#include "platform/protection/data_protection.h"
#include "runtime/guarded.h"

namespace vurn::platform::face {

inline constexpr std::string_view kIdentityFile = "identity/owner.dpapi";
inline constexpr std::string_view kIdentityHeader = "VURN_IDENTITY_V1\n";
inline constexpr std::size_t kIdentityPayloadBound = 8192;
inline constexpr const char* kCacheUnreadableText = "身份档案暂不可读";
inline constexpr const char* kReloadBusyText = "身份操作正在进行";
inline constexpr const char* kIdentityServiceBusyText = "身份服务暂时不可用，请重试";
inline constexpr const char* kIdentityCacheUnavailableText = "Identity cache unavailable";

// No profile (absent) or its templates.
using OwnerTemplates = std::optional<std::vector<FaceTemplate>>;

class OwnerIdentity {
 public:
  // The cache as it stands: not loaded yet (monostate), or a load's result.
  using Cache = std::variant<std::monostate, Result<OwnerTemplates>>;
  using OperationLock = runtime::Guarded<bool>;

  // `protection` is the user's; its error is every load's and save's.
  OwnerIdentity(std::string data_dir, Result<DataProtection> protection);
  // The current user's protection.
  static std::shared_ptr<OwnerIdentity> for_data_dir(std::string data_dir);

  // Reads and decodes the file; the cache is not touched.
  Result<OwnerTemplates> load_identity_profile() const;
  // Checks, protects and writes a payload; the cache is not touched.
  Result<void> save_identity_profile(std::string_view payload) const;

  // A copy of the cache, loaded on first use.
  Result<OwnerTemplates> owner_templates();
  // Waits for a running operation, loads the file into the cache: the number
  // of templates now cached.
  Result<std::size_t> reload_owner_templates();
  // Writes the empty profile and empties the cache; refused at once with
  // "身份服务暂时不可用，请重试" while an identity operation holds its lock or
  // the lock is broken.
  Result<void> clear_owner_identity();

  // Replaces the cached list after a save (the caller holds the operation lock).
  Result<void> set_cached_templates(std::vector<FaceTemplate> templates);

  OperationLock& operation_lock() { return operation_lock_; }

 private:
  Result<void> write_protected(std::string_view payload) const;

  std::string data_dir_;
  Result<DataProtection> protection_;
  OperationLock operation_lock_;
  runtime::Guarded<Cache> cache_;
};

}  // namespace vurn::platform::face
