/*
 * Turns the protected profile file into face templates and keeps one result of that in memory. A
 * load builds the path, reads the file within a bound, checks the header under the user's
 * protection and decodes; a save runs the other way through write_protected. The const methods
 * touch only the file, while the others work on cache_, which stores failures just like successes.
 * Where both locks are needed, operation_lock_ comes first.
 */
#include "platform/face/owner_identity.h"

#include <utility>

#include "platform/private_files/private_file.h"
#include "platform/protection/protected_payload.h"
#include "platform/protection/secure_wipe.h"

namespace vurn::platform::face {
namespace {

// The plain payload of a decode, wiped on every path.
Result<OwnerTemplates> decode_wiped(std::string payload) {
  WipeOnExit wipe(payload);
  // The removal writes an empty payload, which reads back as no profile, the same result as a
  // missing file.
  if (payload.empty()) return OwnerTemplates();
  auto templates = decode_identity_profile(payload);
  if (!templates) return std::unexpected(templates.error());
  return OwnerTemplates(std::move(*templates));
}

}  // namespace

OwnerIdentity::OwnerIdentity(std::string data_dir, Result<DataProtection> protection)
    : data_dir_(std::move(data_dir)), protection_(std::move(protection)) {}

std::shared_ptr<OwnerIdentity> OwnerIdentity::for_data_dir(std::string data_dir) {
  return std::make_shared<OwnerIdentity>(std::move(data_dir), DataProtection::for_current_user());
}

namespace {

std::string identity_path(const std::string& data_dir) {
  std::string path = data_dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kIdentityFile);
  return path;
}

}  // namespace

Result<OwnerTemplates> OwnerIdentity::load_identity_profile() const {
  if (!protection_) return std::unexpected(protection_.error());
  auto file = read_private_file_in(identity_path(data_dir_), kProtectedFileBound);
  if (!file) return std::unexpected(file.error());
  if (!*file) return OwnerTemplates();
  auto payload = check_protected_payload_header(*protection_, **file, kIdentityHeader, kIdentityPayloadBound);
  if (!payload) return std::unexpected(payload.error());
  return decode_wiped(std::move(*payload));
}

Result<void> OwnerIdentity::write_protected(std::string_view payload) const {
  if (!protection_) return std::unexpected(protection_.error());
  const std::string path = identity_path(data_dir_);
  auto sealed = protect_bounded_payload(*protection_, payload, kIdentityHeader, kIdentityPayloadBound);
  if (!sealed) return std::unexpected(sealed.error());
  // The write refuses a file that another process changed since this read.
  auto current = read_private_file_in(path, kPrivateFileBound);
  if (!current) return std::unexpected(current.error());
  return write_private_file(path, *sealed, *current);
}

Result<void> OwnerIdentity::save_identity_profile(std::string_view payload) const {
  // The decoded templates are dropped, since only the verdict counts here. The removal calls
  // write_protected directly, so its empty payload skips this check.
  if (auto valid = decode_identity_profile(payload); !valid) return std::unexpected(valid.error());
  return write_protected(payload);
}

Result<OwnerTemplates> OwnerIdentity::owner_templates() {
  auto cache = cache_.lock();
  if (!cache) return fail(kCacheUnreadableText);
  Cache& held = **cache;
  // The load runs under the cache lock, so callers that arrive together share one read. A failed
  // load is kept too: later calls return the same error until a reload, a removal or
  // set_cached_templates replaces it.
  if (std::holds_alternative<std::monostate>(held)) held = load_identity_profile();
  return std::get<Result<OwnerTemplates>>(held);
}

Result<std::size_t> OwnerIdentity::reload_owner_templates() {
  auto operation = operation_lock_.lock();
  if (!operation) return fail(kReloadBusyText);
  auto cache = cache_.lock();
  if (!cache) return fail(kCacheUnreadableText);
  // The result is cached before it is examined, so a failed reload replaces templates that were
  // cached until then.
  auto loaded = load_identity_profile();
  **cache = loaded;
  if (!loaded) return std::unexpected(loaded.error());
  return *loaded ? (*loaded)->size() : std::size_t{0};
}

Result<void> OwnerIdentity::clear_owner_identity() {
  auto operation = operation_lock_.try_lock();
  if (!operation || !*operation) return fail(kIdentityServiceBusyText);
  // The file goes first: if this write fails, the cached templates stay. If the cache lock fails
  // afterwards, the file is already empty although the caller gets an error.
  if (auto written = write_protected({}); !written) return written;
  auto cache = cache_.lock();
  if (!cache) return fail(kIdentityCacheUnavailableText);
  **cache = Result<OwnerTemplates>(OwnerTemplates());
  return {};
}

Result<void> OwnerIdentity::set_cached_templates(std::vector<FaceTemplate> templates) {
  auto cache = cache_.lock();
  if (!cache) return fail(kCacheUnreadableText);
  **cache = Result<OwnerTemplates>(OwnerTemplates(std::move(templates)));
  return {};
}

}  // namespace vurn::platform::face
