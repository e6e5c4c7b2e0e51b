#include "desktop/discovery.h"

#include <filesystem>

#include "desktop/frontend_assets.h"
#include "domain/installation_contract.h"
#include "platform/files/canonical_path.h"
#include "platform/installation/binding_checks.h"
#include "platform/installation/execution_ownership.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_path.h"
#include "platform/process/executable_path.h"

namespace vurn::desktop {

namespace {

namespace installation = platform::installation;

constexpr std::string_view kIdentifier = "com.telvaro.vurn.release.client";
constexpr std::string_view kExecutableName = "vurn-desktop";

std::string joined(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

}  // namespace

domain::json::Value print_runtime_role() {
  domain::json::Value role = domain::installation_contract("client");
  role.set("desktop", true);
  role.set("identifier", domain::json::Value(kIdentifier));
  role.set("frontend_embedded", frontend_embedded());
  return role;
}

Result<std::string> discover_gui_connection(const std::optional<std::string>& override_dir) {
  if (!override_dir) return installation::discover_installed_default("client");
  const std::string& dir = *override_dir;
  if (auto valid = platform::validate_private_path(dir); !valid) return std::unexpected(valid.error());
  auto binding = installation::read_binding(dir);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) {
    auto marker = platform::read_private_file_in(joined(dir, installation::kDevelopmentFile),
                                                 installation::kDevelopmentBound);
    if (!marker) return std::unexpected(marker.error());
    if (!*marker) return fail(std::string(kNoOwnedDatasetText));
    return installation::resolve_development_dataset(dir);
  }

  auto state = installation::check_installation_state(dir);
  if (!state) return std::unexpected(state.error());
  const auto& bound = state->binding;
  auto running = platform::current_executable_path();
  if (!running) return fail("GUI executable unavailable");
  auto running_canonical = platform::canonical_path(*running, "GUI executable unavailable");
  if (!running_canonical) return std::unexpected(running_canonical.error());
  if (bound.package.empty()) return fail("GUI executable differs from its selected installed client");
  auto client = platform::canonical_path(joined(bound.package, kExecutableName),
                                         "GUI executable differs from its selected installed client");
  if (!client || std::filesystem::path(*client) != std::filesystem::path(*running_canonical)) {
    return fail("GUI executable differs from its selected installed client");
  }
  const domain::json::Value role = domain::installation_contract("client");
  const auto* build = role.find("build_id");
  const auto* version = role.find("package_version");
  const auto* contract = role.find("installation_contract");
  const bool same_build = build && build->is_string() && build->as_string() == bound.build_id;
  const bool same_version = version && version->is_string() && version->as_string() == bound.version;
  const bool contract_ok = bound.development || (contract && contract->kind() == domain::json::Value::Kind::kUnsigned &&
                                                 contract->as_unsigned() == 1);
  if (!same_build || !same_version || !contract_ok) {
    return fail("Running executable build/version differs from installed ownership");
  }
  return bound.data_dir;
}

}  // namespace vurn::desktop
