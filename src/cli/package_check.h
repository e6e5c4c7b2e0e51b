#pragma once
// `service package-check`: the inspection of a package folder, printed
// without opening any data directory or installing anything. Blocking.

#include <string>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::cli {

// {"installed": false, "native_runtime_accepted": false, "package": …,
// "workers_started": false}.
Result<domain::json::Value> package_check_report(const std::string& package, bool development);

}  // namespace vurn::cli
