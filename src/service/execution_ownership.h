#pragma once
// Who owns a data directory before the service may run on it: a pending
// installation publication, an inactive or incomplete installation or an
// offline preparation refuses the start; without any of them the directory
// must be a development dataset. The package verification of a bound
// installation is not in this build, so a bound directory never runs.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"

namespace vurn::service {

// The check of a whole installation that this build cannot make.
inline constexpr std::string_view kPackageVerificationNotAvailable =
    "Package manifest verification is not available in this build; nothing was started";

// Gives the canonical data directory.
Result<std::string> check_execution_ownership(std::string_view data_dir);

// The whole installation of a bound directory, checked before it is
// activated: publication, binding, installation receipt, package.
Result<domain::installation::Binding> check_installation_state(std::string_view data_dir);

// Refuses a directory that has (or has gained) an installation binding with
// the text of the first check of its installation that fails.
Result<void> check_no_binding(std::string_view data_dir);

// The ownership check once more, then the development marker: created when
// missing, else it must be this user's and this path's.
Result<void> develop_ownership_in(std::string_view data_dir);

}  // namespace vurn::service
