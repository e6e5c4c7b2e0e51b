#include "service/execution_ownership.h"

#include <optional>

#include "platform/installation/binding_checks.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/private_path.h"

namespace vurn::service {
namespace {

namespace installation = platform::installation;

Result<void> check_prepared(std::string_view data_dir) {
  auto prepared = installation::read_preparation_marker(data_dir);
  if (!prepared) return std::unexpected(prepared.error());
  if (*prepared) {
    return fail("Production data preparation is offline; publish installed ownership before execution");
  }
  return {};
}

}  // namespace

Result<std::string> check_execution_ownership(std::string_view data_dir) {
  if (auto ok = platform::validate_private_path(data_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = installation::check_pending_publication(data_dir); !ok) return std::unexpected(ok.error());
  auto binding = installation::read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (*binding) {
    if ((*binding)->phase != "ready") {
      return fail("Installed owner is inactive; use explicit installation or removal recovery before execution");
    }
    auto state = installation::check_installation_state(data_dir);
    if (!state) return std::unexpected(state.error());
    return std::move(state->binding.data_dir);
  }
  if (auto ok = check_prepared(data_dir); !ok) return std::unexpected(ok.error());
  return installation::check_development_dataset(data_dir);
}

Result<void> develop_ownership_in(std::string_view data_dir) {
  auto dir = check_execution_ownership(data_dir);
  if (!dir) return std::unexpected(dir.error());
  auto owned = installation::check_dataset_marker(*dir);
  if (!owned) return std::unexpected(owned.error());
  if (*owned) return {};
  return installation::create_development_ownership(*dir);
}

}  // namespace vurn::service
