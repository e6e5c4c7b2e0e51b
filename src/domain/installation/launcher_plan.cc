#include "domain/installation/launcher_plan.h"

#include <set>

#include "domain/installation/value_forms.h"

namespace vurn::domain::installation::launcher {
namespace {

std::string in_package(std::string_view package, std::string_view name) {
  std::string path(package);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

bool bounded(const std::vector<std::uint8_t>& bytes) { return !bytes.empty() && bytes.size() <= kLinkBound; }

}  // namespace

bool is_slot(std::string_view slot) {
  return slot == kProgramsSlot || slot == kProgramsFolderSlot || slot == kDesktopSlot;
}

bool same_spec(const Spec& a, const Spec& b) {
  const bool directories = a.directory.empty() || b.directory.empty() ? a.directory == b.directory
                                                                        : same_path(a.directory, b.directory);
  return same_path(a.target, b.target) && directories && a.arguments == b.arguments &&
         a.description == b.description;
}

Result<Spec> check_launcher_claim(const Binding& b) {
  if (const std::string_view error = binding_value_error(b); !error.empty()) return fail(std::string(error));
  if (b.development) return fail("Developer fixtures cannot claim user launcher links");
  return Spec{in_package(b.package, "vurn-service"), "", b.package,
              "VURN:" + b.installation_id + ":" + b.database_id + ":" + b.manifest_sha256};
}

Result<void> launcher_plan(const Plan& plan, const Binding& b) {
  constexpr std::string_view kDiffers = "Launcher plan differs from installed ownership";
  if (plan.schema != 1 || plan.user_sid != b.user_sid || plan.installation_id != b.installation_id ||
      plan.database_id != b.database_id || plan.manifest_sha256 != b.manifest_sha256) {
    return fail(std::string(kDiffers));
  }
  auto claim = check_launcher_claim(b);
  if (!claim) return std::unexpected(claim.error());
  if (plan.spec != *claim) return fail(std::string(kDiffers));
  std::set<std::string_view> slots;
  for (const Link& link : plan.links) {
    if (!is_slot(link.slot) || !slots.insert(link.slot).second || !bounded(link.next) ||
        (link.before && !bounded(*link.before))) {
      return fail("Invalid bounded launcher link slot/bytes");
    }
  }
  if (plan.links.empty() || plan.links.size() > 3) return fail("Invalid bounded launcher link slot/bytes");
  if (!slots.contains(kProgramsSlot) && !slots.contains(kProgramsFolderSlot)) {
    return fail("Installed launcher requires an owned Start menu entry");
  }
  return {};
}

std::vector<std::uint8_t> link_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string link_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace vurn::domain::installation::launcher
