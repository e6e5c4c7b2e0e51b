/*
 * Asks the launch environment first and the managed document second, and returns the value
 * together with which of the two supplied it.
 */
#include "storage/config/credential_variable.h"

#include "storage/config/environment.h"

namespace vurn::storage {

CredentialVariable lookup_credential_variable(const Environment& environment, std::string_view name) {
  if (environment.launch_has(name)) return {environment.get(name), kProcessEnvOrigin};
  auto value = environment.document_value(name);
  if (!value) return {};
  return {std::move(value), kEnvFileOrigin};
}

}  // namespace vurn::storage
