#pragma once
// Keeping the per-user installed default in step with a production owner:
// the user-wide installation guard that serialises installers of one user,
// the transition staged into the install journal, and the write and the
// removal of "default.json", each only over the exact contents expected.
// Development owners never touch it. Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/install_journal.h"
#include "platform/files/executor_lock.h"

namespace vurn::platform::installation {

// The canonical installed default folder and its held
// "windows-install.lock"; released when dropped.
struct InstallationGuard {
  std::string folder;
  ExecutorLock lock;
};
Result<InstallationGuard> acquire_installation_guard();

// `before` is the stored default (which must belong to `current`), `next`
// the new owner's.
Result<domain::installation::DefaultTransition> stage_installed_default(
    std::string_view folder, const std::optional<domain::installation::Binding>& current,
    const domain::installation::Binding& next);

Result<void> write_installed_default(std::string_view folder, const domain::installation::DefaultTransition& transition,
                                     const domain::installation::Binding& ready);

Result<void> remove_installed_default(std::string_view folder, const domain::installation::Binding& binding);

}  // namespace vurn::platform::installation
