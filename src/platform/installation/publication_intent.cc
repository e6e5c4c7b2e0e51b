/*
 * Writes the publication intent and compares it with a new request, the installed binding or the
 * package in place. Each comparison validates the intent first and then joins its tests into one
 * bool, so a mismatch gives one text that does not name the differing member. Folder paths go
 * through same_path; digests, ids, versions and flags must be equal exactly.
 */
#include "platform/installation/publication_intent.h"

#include <string>

#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/record_files.h"

namespace vurn::platform::installation {
namespace {

namespace model = domain::installation;
using model::same_path;

}  // namespace

// An empty text from publication_value_error means the values are valid.
Result<void> validate_intent(const model::Publication& intent) {
  if (const std::string_view error = model::publication_value_error(intent); !error.empty()) {
    return fail(std::string(error));
  }
  return {};
}

Result<void> same_request(const model::Publication& on_disk, const model::Publication& plan) {
  // Both sides are validated first, so an invalid intent on disk reports its own value error and
  // not a pending publication.
  if (auto ok = validate_intent(on_disk); !ok) return ok;
  if (auto ok = validate_intent(plan); !ok) return ok;
  // A repeated request may carry a new identity and still match one left at a later phase; a
  // different `rollback` or `workers` makes it another request.
  const bool same = on_disk.schema == plan.schema && on_disk.user_sid == plan.user_sid &&
                    same_path(on_disk.data_dir, plan.data_dir) && on_disk.database_id == plan.database_id &&
                    same_path(on_disk.source, plan.source) && same_path(on_disk.target, plan.target) &&
                    on_disk.manifest_sha256 == plan.manifest_sha256 && on_disk.catalog_sha256 == plan.catalog_sha256 &&
                    on_disk.signer_sha256 == plan.signer_sha256 && on_disk.development == plan.development &&
                    on_disk.workers == plan.workers && on_disk.rollback == plan.rollback &&
                    on_disk.build_id == plan.build_id && on_disk.version == plan.version;
  if (!same) return fail("Another publication is pending; recover its exact request first");
  return {};
}

Result<void> write_intent(std::string_view data_dir, const model::Publication& intent) {
  if (auto ok = validate_intent(intent); !ok) return ok;
  const std::string text = domain::json::pretty_text(domain::json::to_text(intent));
  // Checked before the replacement, so a text too long for the reader never takes the place of a
  // readable intent.
  if (text.size() > kPublicationBound) return fail("Publication intent exceeds its reader bound");
  return replace_record_file(data_dir, kPublicationFile, text);
}

Result<void> check_publication(const model::Publication& intent, const model::Binding& binding) {
  if (auto ok = validate_intent(intent); !ok) return ok;
  // The bound package folder is compared with the intent's target, not its source. The source,
  // `rollback` and the phase play no part here.
  const bool same = same_path(binding.data_dir, intent.data_dir) && binding.database_id == intent.database_id &&
                    binding.user_sid == intent.user_sid && same_path(binding.package, intent.target) &&
                    binding.manifest_sha256 == intent.manifest_sha256 &&
                    binding.catalog_sha256 == intent.catalog_sha256 && binding.signer_sha256 == intent.signer_sha256 &&
                    binding.development == intent.development && binding.workers == intent.workers &&
                    binding.build_id == intent.build_id && binding.version == intent.version;
  if (!same) return fail("Installed binding differs from immutable publication intent");
  return {};
}

Result<void> check_publication_package(const model::Publication& intent, const InspectedPackage& package) {
  if (auto ok = validate_intent(intent); !ok) return ok;
  const auto& m = package.manifest;
  // No folder is compared, so this tells whether the package is the recorded one, not where it
  // lies. Version, build id and the development flag come from the package's own manifest.
  const bool same = package.manifest_sha256 == intent.manifest_sha256 &&
                    package.catalog_sha256 == intent.catalog_sha256 &&
                    package.signer_sha256 == intent.signer_sha256 && m.development == intent.development &&
                    m.build_id == intent.build_id && m.version == intent.version;
  if (!same) return fail("Publication package changed; restore/reconcile the recorded artifact");
  return {};
}

}  // namespace vurn::platform::installation
