#pragma once
// The facts of a verified package folder as the installer uses them and
// prints them, and the two gates that decide whether this build may install
// it: whether it can run the prepared database in the requested mode, and
// whether this build installs production packages at all. Blocking; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.h"
#include "domain/installation/manifest.h"
#include "domain/json/record.h"
#include "platform/installation/installed_default_writer.h"

namespace vurn::platform::installation {

// The database schema this build prepares.
inline constexpr std::uint32_t kPreparedDatabaseSchema = 6;

inline constexpr const char* kProductionUnavailableText =
    "Windows production installation remains unavailable in this build";

struct InspectedPackage {
  domain::installation::Manifest manifest;
  std::string manifest_sha256;
  std::string catalog_sha256;  // empty for a development-unsigned package
  std::optional<std::string> signer_sha256;
  bool release_payload_verified = false;

  friend bool operator==(const InspectedPackage&, const InspectedPackage&) = default;
};

// The package verification, its result in the installer's form.
Result<InspectedPackage> inspect(std::string_view root, bool development);

// The `installation_contract` of this build's own role object for the role
// "service"; 0 when it is not a non-negative integer.
std::uint32_t build_installation_contract();

Result<void> check_schema(bool development, bool workers, std::uint32_t build_contract,
                          const InspectedPackage& package);

// Nothing with the development permission. Otherwise a build announcing
// contract 1 takes and returns the user-wide installation guard, and any
// other build refuses.
Result<std::optional<InstallationGuard>> installation_contract(bool development);

}  // namespace vurn::platform::installation

template <>
struct vurn::domain::json::Record<vurn::platform::installation::InspectedPackage> : RecordDefaults {
  using T = vurn::platform::installation::InspectedPackage;
  static constexpr std::string_view name = "InspectedPackage";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("manifest", &T::manifest),
      field("manifest_sha256", &T::manifest_sha256),
      field("catalog_sha256", &T::catalog_sha256),
      field("signer_sha256", &T::signer_sha256, Presence::kOptional),
      field("release_payload_verified", &T::release_payload_verified),
  };
};
