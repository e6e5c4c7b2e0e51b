#pragma once
// The credential import of a migration stage: the plain ".env", the hook
// token of "codex-hook.json" and the credentials of a legacy credentials
// folder become the protected environment ".env.dpapi" (and the owner's face
// identity "identity/owner.dpapi"); the plain files are deleted. The journal
// "control/windows-legacy-import.json" is written before any file changes,
// so that an interrupted import is recognised and never repeated silently.
// No credential value reaches an error text or the journal. Blocking; the
// stage is private to its migration, so no lock is taken.
//
// A legacy credentials folder holds one protected file per credential,
// named by the SHA-256 of its reference and ".dpapi". Such files are made
// with another system's data protection, which cannot be opened here: a
// missing folder or file yields no credential, an existing file fails the
// import rather than being dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "platform/protection/data_protection.h"

namespace vurn::storage::recovery {

inline constexpr std::string_view kImportJournalFile = "control/windows-legacy-import.json";
inline constexpr std::string_view kHookConfigFile = "codex-hook.json";
inline constexpr std::string_view kOwnerIdentityFile = "identity/owner.dpapi";
inline constexpr std::string_view kOwnerIdentityReference = "identity:owner";
inline constexpr std::string_view kIdentityHeader = "VURN_IDENTITY_V1\n";
inline constexpr std::string_view kHookTokenVariable = "VURN_CODEX_HOOK_TOKEN";

inline constexpr const char* kCredentialProtectionUnavailableText =
    "Windows credential protection unavailable; detail redacted";
inline constexpr const char* kInvalidCredentialIdentityText = "Invalid legacy credential identity";
inline constexpr const char* kInterruptedImportText =
    "Interrupted Windows credential import requires staging reconciliation";
inline constexpr const char* kSharedReferenceDisagreesText =
    "Legacy sources disagree on a shared credential reference; explicit repair required";
inline constexpr const char* kInvalidSourceReferenceText = "Invalid legacy source credential reference";
inline constexpr const char* kHookTokenFormatText = "Legacy hook token format invalid; token redacted";

// The journal record and the import's result.
struct ImportSummary {
  std::uint32_t schema = 1;
  std::string phase;  // "preparing" or "ready"
  std::uint64_t imported_values = 0;
  bool preserved_current_environment = false;
  bool imported_identity = false;
  std::vector<std::string> missing;
};

// The plaintext of one credential of the legacy folder, or none.
using CredentialLookup = std::function<Result<std::optional<std::string>>(std::string_view reference)>;

// The lookup of a legacy credentials folder (see above).
CredentialLookup legacy_credential_folder(std::string folder);

struct ImportedEnvironment {
  std::string text;
  std::uint64_t imported_values = 0;
  std::vector<std::string> missing;
};

// Adds the credentials of the references the document lacks.
[[nodiscard]] Result<ImportedEnvironment> import_environment(const std::vector<domain::model::Source>& sources,
                                                             std::string_view document, const CredentialLookup& lookup);

// What an import will write and delete, read before anything changes.
struct PreparedImport {
  std::filesystem::path stage;
  ImportSummary summary;
  std::optional<std::string> new_env;       // ".env.dpapi" to create
  std::optional<std::string> new_identity;  // "identity/owner.dpapi" to create
  std::optional<std::string> old_env;       // ".env" as read, to delete
  std::optional<std::string> old_hook;      // "codex-hook.json" as read, to delete
};

// Writes the prepared files, deletes the plain ones, marks the journal
// "ready".
[[nodiscard]] Result<ImportSummary> apply_import(const PreparedImport& prepared);

// The undo of a failed apply_import, each step only while the file is what
// the import made of it: the new files go, deleted plain files come back.
// Errors are ignored; the apply's failure is the one reported.
void undo_import(const PreparedImport& prepared);

std::string encode_summary(const ImportSummary& summary);

[[nodiscard]] Result<ImportSummary> import_credentials(const std::filesystem::path& stage,
                                                       const std::vector<domain::model::Source>& sources,
                                                       const CredentialLookup& lookup,
                                                       const platform::DataProtection& protection);

}  // namespace vurn::storage::recovery

template <>
struct vurn::domain::json::Record<vurn::storage::recovery::ImportSummary> : RecordDefaults {
  using T = vurn::storage::recovery::ImportSummary;
  static constexpr std::string_view name = "ImportSummary";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("phase", &T::phase),
      field("imported_values", &T::imported_values),
      field("preserved_current_environment", &T::preserved_current_environment),
      field("imported_identity", &T::imported_identity),
      field("missing", &T::missing),
  };
};
