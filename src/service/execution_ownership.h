#pragma once
// Who owns a data directory before the service may run on it: a pending
// installation publication, an inactive or incomplete installation or an
// offline preparation refuses the start; a bound directory must pass the
// check of its whole installation; without any of them the directory must
// be a development dataset.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::service {

// Gives the canonical data directory.
Result<std::string> check_execution_ownership(std::string_view data_dir);

// The ownership check once more, then the development marker: created when
// missing, else it must be this user's and this path's.
Result<void> develop_ownership_in(std::string_view data_dir);

}  // namespace vurn::service
