#pragma once
// Who owns a data directory before the service may run on it: a pending
// installation publication, an installation binding or an offline
// preparation refuses the start; otherwise the directory must be a
// development dataset. This build runs development datasets only.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::service {

inline constexpr std::string_view kBindingNotAvailable =
    "Installation bindings are not available in this build; nothing was started";

// Gives the canonical data directory.
Result<std::string> check_execution_ownership(std::string_view data_dir);

// Refuses a directory that has (or has gained) an installation binding.
Result<void> check_no_binding(std::string_view data_dir);

// The ownership check once more, then the development marker: created when
// missing, else it must be this user's and this path's.
Result<void> develop_ownership_in(std::string_view data_dir);

}  // namespace vurn::service
