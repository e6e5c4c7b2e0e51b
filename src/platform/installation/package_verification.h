#pragma once
// Whether a package folder is exactly the sealed package it claims to be:
// its manifest passes every rule, it holds exactly the listed files with
// their sizes and digests, a signed package's manifest and files are all
// members of its trusted catalog with one signer, the declared one, its
// role files agree with the manifest, and
// nothing changed while it was inspected. Blocking; reads only; holds no
// file once it returns; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/manifest.h"

namespace vurn::platform::installation {

struct VerifiedPackage {
  domain::installation::Manifest manifest;
  std::string manifest_sha256;
  std::string catalog_sha256;  // empty without a catalog
  std::optional<std::string> signer_sha256;
  // Installation contract 1, not a development package, and its catalog
  // signer verified.
  bool production = false;
};

// `allow_development`: the installation binding's own `development`.
Result<VerifiedPackage> verify_package_manifest(std::string_view root, bool allow_development);

// A held role file of the package agrees with its manifest.
Result<void> check_packaged_role_file(int fd, const domain::installation::Manifest& manifest,
                                      std::string_view role, bool desktop);

}  // namespace vurn::platform::installation
