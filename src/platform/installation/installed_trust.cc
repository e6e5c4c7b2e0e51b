/*
 * Follows the installed default to its binding, compares the running executable with the bound
 * package's program, and only then asks the bound user unit for its trust assignments. A step that
 * fails yields an empty list instead of an error, and adopting an empty list leaves the
 * environment as it was.
 */
#include "platform/installation/installed_trust.h"

#include <cstdlib>

#include "domain/installation/value_forms.h"
#include "platform/files/canonical_path.h"
#include "platform/installation/bound_task.h"
#include "platform/installation/installed_default.h"
#include "platform/installation/ownership.h"
#include "platform/process/executable_path.h"

namespace vurn::platform::installation {

std::vector<std::string> installed_trust(std::string_view role) {
  const auto name = role_executable(role);
  auto data_dir = installed_default_data_dir();
  if (!name || !data_dir || !*data_dir) return {};
  auto binding = read_installation_binding(**data_dir);
  // A development binding, or one whose phase is not yet "ready", lends no trust.
  if (!binding || !*binding || (*binding)->development || (*binding)->phase != "ready") return {};
  const domain::installation::Binding& bound = **binding;
  auto executable = current_executable_path();
  if (!executable) return {};
  auto running = canonical_path(*executable, "Current executable unavailable");
  std::string program = bound.package;
  if (!program.ends_with('/')) program += '/';
  program += *name;
  if (!running || !domain::installation::same_path(*running, program)) return {};
  auto spec = bound_task_spec(bound);
  if (!spec) return {};
  auto trust = bound_task_trust(*spec);
  return trust ? std::move(*trust) : std::vector<std::string>();
}

void adopt_installed_trust(std::string_view role) {
  for (const std::string& assignment : installed_trust(role)) {
    // Splits at the first "=", so the value may hold more: "SSL_CERT_DIR=/a=b" gives the name
    // "SSL_CERT_DIR" and the value "/a=b".
    const std::size_t equals = assignment.find('=');
    ::setenv(assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1, 1);
  }
}

}  // namespace vurn::platform::installation
