/*
 * Sorts a directory by the records found in it, and the first record that applies decides.
 * check_execution_ownership is the full check; it passes whatever has no ready binding on to
 * check_dataset_state, which ends in the development test. resolve_development_dataset builds on
 * it and makes sure of the marker.
 */
#include "platform/installation/execution_ownership.h"

#include <optional>

#include "platform/installation/binding_checks.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {

Result<std::string> check_dataset_state(std::string_view data_dir) {
  auto binding = read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  // A ready binding is not refused here; the check of its installation belongs to
  // check_execution_ownership.
  if (*binding && (*binding)->phase != "ready") return fail(kInactiveOwnerText);
  auto prepared = read_preparation_marker(data_dir);
  if (!prepared) return std::unexpected(prepared.error());
  if (*prepared) return fail(kPreparationOfflineText);
  return check_development_dataset(data_dir);
}

Result<std::string> check_execution_ownership(std::string_view data_dir) {
  if (auto ok = validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
  // Comes before the binding is read, so a pending publication refuses even a directory whose
  // binding is ready.
  if (auto ok = check_pending_publication(data_dir); !ok) return std::unexpected(ok.error());
  auto binding = read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (*binding && (*binding)->phase == "ready") {
    auto state = check_installation_state(data_dir);
    if (!state) return std::unexpected(state.error());
    return std::move(state->binding.data_dir);
  }
  // An inactive binding, an offline preparation or a development dataset.
  return check_dataset_state(data_dir);
}

Result<std::string> resolve_development_dataset(std::string_view data_dir) {
  auto dir = check_execution_ownership(data_dir);
  if (!dir) return dir;
  // The ownership check succeeds with or without a marker, so its presence has to be asked
  // separately.
  auto owned = check_dataset_marker(*dir);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) {
    if (auto created = create_development_ownership(*dir); !created) return std::unexpected(created.error());
  }
  return dir;
}

Result<void> develop_ownership_in(std::string_view data_dir) {
  auto dir = resolve_development_dataset(data_dir);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

}  // namespace vurn::platform::installation
