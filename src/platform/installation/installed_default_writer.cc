/*
 * Publishes and removes the per-user pointer to the installed copy, and takes the lock that keeps
 * installers of one user apart. Staging pairs the stored entry with the one the new binding gives;
 * the write later carries that pair out, and the removal undoes it for a given binding. Write and
 * removal first read the stored entry with its raw bytes and hand those bytes on as the contents
 * expected at that moment. Staging, write and removal do not take the guard themselves; each works
 * on the folder it is handed.
 */
#include "platform/installation/installed_default_writer.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/files/canonical_path.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/installed_default.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

namespace model = domain::installation;

constexpr std::string_view kDefaultName = "default.json";

std::string default_file(std::string_view folder) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += kDefaultName;
  return path;
}

// The stored default with the exact bytes read; absent when there is none.
struct Stored {
  model::InstalledDefault entry;
  // Kept beside the parsed entry because replacing and removing are tied to the stored contents
  // byte for byte, not to their meaning.
  std::string bytes;
};
Result<std::optional<Stored>> read_stored(std::string_view folder) {
  auto entry = read_installed_default(folder);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::optional<Stored>();
  auto bytes = read_private_file_in(default_file(folder), kInstalledDefaultBound);
  if (!bytes) return std::unexpected(bytes.error());
  // The file was there for the first read and gone for the second, so something else is changing
  // it; reporting "none stored" would hide that.
  if (!*bytes) return fail("Another installed default appeared; no pointer was replaced");
  return std::optional<Stored>(Stored{std::move(**entry), std::move(**bytes)});
}

}  // namespace

Result<InstallationGuard> acquire_installation_guard() {
  auto folder = installed_default_path();
  if (!folder) return std::unexpected(folder.error());
  // The folder must exist before it can be resolved, and the lock is opened on the resolved path,
  // so two spellings of one folder lead to the same lock file.
  if (auto ok = create_private_directory(*folder); !ok) return std::unexpected(ok.error());
  auto canonical = canonical_path(*folder, "Installed index directory unavailable");
  if (!canonical) return std::unexpected(canonical.error());
  auto lock = open_executor_lock(*canonical, kInstallLockName);
  if (!lock) return std::unexpected(lock.error());
  return InstallationGuard{std::move(*canonical), std::move(*lock)};
}

Result<model::DefaultTransition> stage_installed_default(std::string_view folder,
                                                         const std::optional<model::Binding>& current,
                                                         const model::Binding& next) {
  auto stored = read_installed_default(folder);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    // Without a current binding the caller cannot show that the stored default is its own, so a
    // first install stops here instead of taking it over.
    if (!current) return fail("An installed default already owns this user; select that exact installation");
    if (auto ok = model::check_default_belongs(**stored, *current); !ok) return std::unexpected(ok.error());
  }
  auto entry = model::installed_default_entry(next);
  if (!entry) return std::unexpected(entry.error());
  model::DefaultTransition transition{*stored, std::move(*entry)};
  if (auto ok = model::check_default_transition(transition); !ok) return std::unexpected(ok.error());
  return transition;
}

Result<void> write_installed_default(std::string_view folder, const model::DefaultTransition& transition,
                                     const model::Binding& ready) {
  if (auto ok = model::check_default_transition(transition); !ok) return ok;
  if (auto ok = model::check_default_belongs(transition.next, ready); !ok) return ok;
  if (ready.user_sid != current_user_sid()) return fail("Cannot publish another user's installed default");
  auto stored = read_stored(folder);
  if (!stored) return std::unexpected(stored.error());
  std::optional<model::InstalledDefault> entry;
  std::optional<std::string> expected;
  if (*stored) {
    entry = (*stored)->entry;
    expected = (*stored)->bytes;
  }
  // The decision rests on what is stored now, not on what was stored at staging; when no write is
  // due the call succeeds and leaves the file alone.
  auto needed = model::default_write_needed(transition, entry);
  if (!needed) return std::unexpected(needed.error());
  if (!*needed) return {};
  const std::string text = domain::json::pretty_text(domain::json::to_text(transition.next));
  // The same bound is used to read the file back. A text of exactly 32768 bytes still passes.
  if (text.size() > kInstalledDefaultBound) return fail("Installed default exceeds its reader bound");
  return write_private_file(default_file(folder), text, expected);
}

Result<void> remove_installed_default(std::string_view folder, const model::Binding& binding) {
  auto expected = model::installed_default_entry(binding);
  if (!expected) return std::unexpected(expected.error());
  auto stored = read_stored(folder);
  if (!stored) return std::unexpected(stored.error());
  // Nothing stored counts as removed, so the removal can be repeated.
  if (!*stored) return {};
  if (!model::same_installed_default((*stored)->entry, *expected)) {
    return fail("Another installed default appeared; it was not removed");
  }
  return remove_private_file(default_file(folder), (*stored)->bytes);
}

}  // namespace vurn::platform::installation
