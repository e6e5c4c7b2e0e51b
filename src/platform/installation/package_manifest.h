#pragma once
// Reading the package manifest and the rules a manifest must meet before
// anything in its package is trusted. Pure: no file access.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/manifest.h"
#include "platform/installation/record_files.h"

namespace vurn::platform::installation {

namespace model = vurn::domain::installation;

// The package layout of this platform and the constants a manifest must name.
inline constexpr std::uint32_t kManifestSchema = 1;
inline constexpr std::string_view kPackageLayout = "linux-user-session-service";
inline constexpr std::uint32_t kPackageContract = 1;
inline constexpr std::string_view kApplicationIdentifier = "com.telvaro.vurn.release";
inline constexpr std::string_view kClientIdentifier = "com.telvaro.vurn.release.client";
inline constexpr std::string_view kServiceExecutable = "vurn-service";
inline constexpr std::string_view kCliExecutable = "vurn";
inline constexpr std::string_view kClientExecutable = kPackageClientName;
inline constexpr std::string_view kResourcesFolder = "resources";
inline constexpr std::string_view kIdentityName = "Telvaro.VURN";
inline constexpr std::string_view kIdentityApplication = "VurnDesktop";
inline constexpr std::string_view kManifestName = "service-package.json";
inline constexpr std::string_view kCatalogName = "service-package.cat";
inline constexpr std::string_view kModelLicenses = "resources/MODEL_LICENSES.md";
inline constexpr std::uint32_t kFirstDatabaseSchema = 1;
inline constexpr std::uint32_t kLastDatabaseSchema = 6;
inline constexpr std::size_t kInventoryBound = 1024;
inline constexpr std::uint64_t kTotalPackageBound = 2147483648;
inline constexpr std::size_t kManifestBound = 524288;

// The role file beside a program: its path with ".runtime.json" added.
inline constexpr std::string_view kRoleFileSuffix = ".runtime.json";

// Exactly one JSON object, nothing but white space after it; any failure is
// "Invalid Windows package manifest".
Result<model::Manifest> read_package_manifest(std::string_view bytes);

// The content rules in their order; the first that fails gives its text.
// `allow_development`: the caller accepts a development package.
Result<void> validate_package_manifest(const model::Manifest& manifest, bool allow_development);

}  // namespace vurn::platform::installation
