#pragma once
// Writing the deployment record of a data directory (its binding), only for
// the directory it names and the user it names. Blocking; any thread.

#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"

namespace vurn::platform::installation {

Result<void> publish_deployment(std::string_view data_dir, const domain::installation::Binding& binding);

}  // namespace vurn::platform::installation
