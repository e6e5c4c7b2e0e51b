/*
 * Checks the name first, so that a malformed name gets its own error, and refuses the rest.
 */
#include "app/core/secrets/legacy_credential_import.h"

#include "storage/config/secrets.h"

namespace vurn::app::core {

Result<void> legacy_credential_import(std::string_view name) {
  if (auto valid = storage::validate_secret_name(name); !valid) return valid;
  return fail(kLegacyImportUnavailableText);
}

}  // namespace vurn::app::core
