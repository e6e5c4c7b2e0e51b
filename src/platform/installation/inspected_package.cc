/*
 * Verifies a package folder, reshapes the result into an InspectedPackage and decides whether this
 * build may install it. check_schema judges that package against the requested mode and the
 * contract number from build_installation_contract. installation_contract looks at the build alone
 * and, for production, hands its caller the guard.
 */
#include "platform/installation/inspected_package.h"

#include <algorithm>

#include "domain/installation_contract.h"
#include "platform/installation/package_verification.h"

namespace vurn::platform::installation {

Result<InspectedPackage> inspect(std::string_view root, bool development) {
  auto verified = verify_package_manifest(root, development);
  if (!verified) return std::unexpected(verified.error());
  // The verified flag is worked out before the moves below hand over the manifest and signer it
  // reads.
  InspectedPackage package;
  package.release_payload_verified = verified->manifest.installation_contract == 1 &&
                                     !verified->manifest.development && verified->signer_sha256.has_value();
  package.manifest = std::move(verified->manifest);
  package.manifest_sha256 = std::move(verified->manifest_sha256);
  package.catalog_sha256 = std::move(verified->catalog_sha256);
  package.signer_sha256 = std::move(verified->signer_sha256);
  return package;
}

std::uint32_t build_installation_contract() {
  const auto contract = domain::installation_contract("service");
  const auto* own = contract.find("installation_contract");
  // A larger number gives 0 instead of being cut to 32 bits: 4294967297 would otherwise become 1
  // and pass as a supported contract.
  if (!own || own->kind() != domain::json::Value::Kind::kUnsigned || own->as_unsigned() > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(own->as_unsigned());
}

Result<void> check_schema(bool development, bool workers, std::uint32_t build_contract,
                          const InspectedPackage& package) {
  const auto& m = package.manifest;
  const auto& schemas = m.supported_database_schemas;
  // Applies to both modes. With schema 6 prepared, a package listing 5 and 6 passes and one
  // listing 4 and 5 is refused.
  if (std::find(schemas.begin(), schemas.end(), kPreparedDatabaseSchema) == schemas.end()) {
    return fail("Package cannot run the current prepared database schema; choose compatible rollback or forward repair");
  }
  if (development != m.development) return fail("Requested installation mode differs from the verified package");
  // Development ends here, so the contract and signer conditions below bind production only.
  if (development) {
    if (workers) return fail("Development installed fixtures require disabled workers");
    return {};
  }
  if (!workers || build_contract != 1 || m.installation_contract != 1 || !package.release_payload_verified ||
      !package.signer_sha256) {
    return fail("Production installation requires supported runtime, signed contract and supervised workers");
  }
  return {};
}

// A development caller gets a successful but empty result, so success alone does not mean that a
// guard is held.
Result<std::optional<InstallationGuard>> installation_contract(bool development) {
  if (development) return std::nullopt;
  if (build_installation_contract() != 1) return fail(kProductionUnavailableText);
  auto guard = acquire_installation_guard();
  if (!guard) return std::unexpected(guard.error());
  return std::optional<InstallationGuard>(std::move(*guard));
}

}  // namespace vurn::platform::installation
