#pragma once
// Who owns a data directory before the service may run on it (the checks
// live with the installation records, which the console program shares).

#include "platform/installation/execution_ownership.h"

namespace vurn::service {

using platform::installation::check_execution_ownership;
using platform::installation::develop_ownership_in;

}  // namespace vurn::service
