/*
 * Wraps the result of a package inspection in a JSON report.
 */
#include "cli/package_check.h"

#include "domain/json/record.h"
#include "platform/installation/inspected_package.h"

namespace vurn::cli {

Result<domain::json::Value> package_check_report(const std::string& package, bool development) {
  namespace json = domain::json;
  auto inspected = platform::installation::inspect(package, development);
  if (!inspected) return std::unexpected(inspected.error());
  // The three false members are constants, as this path neither installs nor starts anything. A
  // failed inspection returns its error and no report.
  return json::Value(json::Object{{"installed", json::Value(false)},
                                  {"native_runtime_accepted", json::Value(false)},
                                  {"package", json::to_value(*inspected)},
                                  {"workers_started", json::Value(false)}});
}

}  // namespace vurn::cli
