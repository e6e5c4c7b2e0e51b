/*
 * Decides whether the installation recorded under a data directory can be used, and whether a host
 * was started as its binding says. check_installation_state reads publication, binding and receipt
 * in that order, then compares the package on disk with the binding, and returns both or the first
 * error met. check_host_arguments compares a host's arguments with the launch spec derived from a
 * binding. The functions share no state; the binding is passed between them.
 */
#include "platform/installation/binding_checks.h"

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_manifest.h"
#include "platform/installation/record_files.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::Binding;
using domain::installation::same_path;

std::string in_package(const Binding& binding, std::string_view name) {
  std::string path = binding.package;
  // A package of /opt/app or /opt/app/ gives the same /opt/app/name, without a doubled slash.
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

Result<void> check_receipt(std::string_view data_dir, const Binding& binding) {
  auto receipt = read_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  // The outer result holds a failed read, the inner optional an absent receipt; each has its own
  // error.
  if (!*receipt) return fail("Windows prepared-data receipt required");
  const auto& r = **receipt;
  // A ready receipt still fails if its database id is not the binding's.
  if (r.schema != 1 || r.contract != 1 || r.phase != "ready" || r.database_id != binding.database_id) {
    return fail("Windows prepared data differs from installed ownership");
  }
  return {};
}

}  // namespace

Result<void> check_installed_package_unchanged(const Binding& b, const VerifiedPackage& p) {
  const auto& m = p.manifest;
  // Matching digests are not enough: a package that is neither development nor production is
  // refused by the last term.
  if (b.build_id != m.build_id || b.version != m.version || b.development != m.development ||
      b.manifest_sha256 != p.manifest_sha256 || b.catalog_sha256 != p.catalog_sha256 ||
      b.signer_sha256 != p.signer_sha256 || !(m.development || p.production)) {
    return fail("Windows installed package build/inventory/signer changed; reconcile before startup");
  }
  return {};
}

Result<InstallationState> check_installation_state(std::string_view data_dir) {
  auto publication = read_owned_publication(data_dir);
  if (!publication) return std::unexpected(publication.error());
  // No publication at all passes; only one present in another phase stops here.
  if (*publication && (*publication)->phase != "ready") {
    return fail(kPublicationPendingText);
  }
  auto binding = read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) return fail(kNotBoundText);
  // Refers into binding, which the return moves from, so b must not be read after that.
  const Binding& b = **binding;
  if (b.phase != "ready") return fail(kRecoveryRequiredText);
  if (auto ok = check_receipt(data_dir, b); !ok) return std::unexpected(ok.error());
  auto package = verify_package_manifest(b.package, b.development);
  if (!package) return std::unexpected(package.error());
  if (auto ok = check_installed_package_unchanged(b, *package); !ok) return std::unexpected(ok.error());
  // A production binding ends here: the package identity it would have
  // registered does not exist on this platform (its launcher entries and
  // the installed default stand in, and are the installer's to check), and
  // what that check would demand of the package, a trusted signed
  // production catalog, the comparison above has already required.
  return InstallationState{std::move(**binding), std::move(*package)};
}

domain::installation::LaunchSpec binding_launch_spec(const Binding& b) {
  return {b.data_dir, in_package(b, kResourcesFolder), in_package(b, kServiceExecutable),
          in_package(b, kClientExecutable), true};
}

Result<void> check_host_arguments(const Binding& b, const HostArguments& host) {
  constexpr std::string_view kDiffer = "Windows host arguments/executable differ from installed binding";
  const domain::installation::LaunchSpec spec = binding_launch_spec(b);
  // Only the resources path is made canonical here; the executable and GUI paths reach same_path
  // as given.
  auto resources = canonical_path(host.resources, kDiffer);
  if (!resources) return std::unexpected(resources.error());
  // host.gui_app is tested before it is dereferenced, so a missing one is a mismatch; spec.gui_app
  // needs no test because binding_launch_spec fills it.
  if (!same_path(host.executable, spec.service_binary) || !same_path(*resources, spec.resources) ||
      !host.gui_app || !same_path(*host.gui_app, *spec.gui_app) || host.workers != b.workers || host.platform_ui) {
    return fail(std::string(kDiffer));
  }
  return {};
}

}  // namespace vurn::platform::installation
