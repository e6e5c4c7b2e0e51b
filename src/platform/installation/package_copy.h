#pragma once
// The code directory of an installation: the target path resolved under
// its canonical parent, and the verified copy of a package into it, made in
// a private staging folder beside the target, verified again as the same
// package, and moved onto the target by one move that never replaces.
// Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/installation/inspected_package.h"

namespace vurn::platform::installation {

inline constexpr std::string_view kPackageStagePrefix = ".vurn-package-install-";

// The canonical parent joined with the target's name.
Result<std::string> target_dir(std::string_view target);

// Inspects `source` and builds `target` (which must not exist) as its
// verified copy. No staging folder is left behind on any path that
// returns; one left by a killed run is claimed for `target`.
Result<void> new_install_dir(std::string_view source, std::string_view target, bool development);

// Removes the stages that an earlier, killed copy onto `target` left
// beside it (see stage_claim.h).
Result<void> remove_stale_package_stages(std::string_view target);

// Copies the files of `package` (from `source`) into `stage`, inspects the
// copy and moves it onto `target`.
Result<void> copy_verified_package(const InspectedPackage& package, std::string_view stage, std::string_view source,
                                   bool development, std::string_view target);

// The legacy inputs of an install that continues a prepared migration, in
// the order of the receipt's fields.
struct LegacyInputs {
  std::string data_dir;
  std::string executable;
  std::string credentials_dir;
};

// Each input (canonical when it exists, else as given) equals what the
// prepared migration receipt of `data_dir` recorded.
Result<void> migration_inputs(std::string_view data_dir, const LegacyInputs& inputs);

}  // namespace vurn::platform::installation
