#pragma once
// Importing a credential that the former Windows program kept in its own
// store. That store holds blobs protected for the Windows user, which cannot
// be read here, so the import always refuses, with the texts the Windows
// build answers.

#include <string_view>

#include "domain/error.h"

namespace vurn::app::core {

inline constexpr const char* kLegacyImportUnavailableText =
    "Windows legacy credential import requires a verified migration adapter";

// "Invalid secret name" for a name the secret rules refuse, otherwise
// kLegacyImportUnavailableText. Blocking by contract: run it off the runtime.
Result<void> legacy_credential_import(std::string_view name);

}  // namespace vurn::app::core
