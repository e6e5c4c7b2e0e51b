#pragma once
// Who owns a data directory before a service may run on it or be started
// for it: a pending installation publication, an inactive or incomplete
// installation or an offline preparation refuses; a bound directory must
// pass the check of its whole installation; without any of them the
// directory must be a development dataset. Blocking; any thread.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform::installation {

inline constexpr const char* kInactiveOwnerText =
    "Installed owner is inactive; use explicit installation or removal recovery before execution";
inline constexpr const char* kPreparationOfflineText =
    "Production data preparation is offline; publish installed ownership before execution";

// The refusals of a directory that no ready binding governs: an inactive
// binding, an offline preparation, or a directory that is no development
// dataset of this user (created privately when missing). Gives the
// canonical data directory.
Result<std::string> check_dataset_state(std::string_view data_dir);

// Gives the canonical data directory.
Result<std::string> check_execution_ownership(std::string_view data_dir);

// The ownership check once more, then the development marker: created when
// missing, else it must be this user's and this path's.
Result<void> develop_ownership_in(std::string_view data_dir);

// The same for a client that names a development dataset explicitly: the
// canonical data directory, its marker created when missing.
Result<std::string> resolve_development_dataset(std::string_view data_dir);

}  // namespace vurn::platform::installation
