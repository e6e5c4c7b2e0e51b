/*
 * Follows new production data through its marker. stage writes the "preparing" marker into an
 * empty directory; the phase must have become "prepared" by the time check_closed records the
 * final path and moves the stage there. check_production_data later accepts a directory by its
 * installation binding if it has one, and otherwise by its marker and receipt together. Markers
 * are written through write_marker, which validates them before replacing the file.
 */
#include "platform/installation/production_data.h"

#include <optional>

#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/known_folders.h"
#include "platform/installation/launcher_dataset.h"
#include "platform/installation/ownership.h"
#include "platform/installation/placement.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_tree.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::same_path;

constexpr const char* kDiffersText = "Prepared production data differs from selected user/signer/database";

Result<void> validate_marker(const model::Prepared& marker) {
  // An empty text from prepared_value_error means the marker's values are valid.
  if (const std::string_view error = model::prepared_value_error(marker); !error.empty()) {
    return fail(std::string(error));
  }
  return {};
}

// The user's default development data directory; two candidate datasets
// are refused.
Result<std::string> default_development_data_dir() {
  // Called only for its refusal: the dataset it chose is dropped, and the result is always that of
  // beta_dataset_path.
  if (auto chosen = choose_launcher_dataset(); !chosen) return chosen;
  return beta_dataset_path();
}

}  // namespace

Result<void> write_marker(std::string_view dir, const model::Prepared& marker) {
  if (auto ok = validate_marker(marker); !ok) return ok;
  // A JSON text holds UTF-8 only; a path may hold other bytes.
  if (!domain::text::is_valid_utf8(marker.data_dir)) return fail("Cannot encode data preparation");
  const std::string text = domain::json::pretty_text(domain::json::to_text(marker));
  // Refused before the file is replaced, so an oversized text leaves the old marker in place.
  if (text.size() > kPreparedBound) return fail("Preparation marker exceeds its reader bound");
  return replace_record_file(dir, kPreparedFile, text);
}

Result<void> write_preparing_marker(std::string_view dir, std::string_view signer, const char* unavailable) {
  auto id = random_uuid_v4();
  if (!id) return fail("Invalid offline production data preparation identity");
  auto canonical = canonical_path(dir, unavailable);
  if (!canonical) return std::unexpected(canonical.error());
  // The directory recorded here is the stage itself; check_closed later replaces it with the final
  // path. Without a database id the marker cannot pass check_prepared_product.
  return write_marker(dir, {1, *id, current_user_sid(), *canonical, "preparing", std::nullopt, std::string(signer)});
}

Result<void> stage(std::string_view stage_dir, std::string_view signer) {
  if (auto ok = check_owned_entry(stage_dir, true, "Recovery path parent unavailable", "Recovery path unavailable");
      !ok) {
    return ok;
  }
  auto opened = PrivateDirectory::open(stage_dir);
  if (!opened) return fail("Cannot inspect preparation stage");
  auto entries = list_private_entries(*opened);
  if (!entries) return fail("Cannot inspect preparation stage");
  // A second call on the same stage fails here too, because the first left its marker in it.
  if (!entries->empty()) return fail("Production preparation only claims a new empty stage");
  return write_preparing_marker(stage_dir, signer, "Preparation stage unavailable");
}

Result<std::string> production_data_path(std::string_view requested) {
  auto path = resolve_in_parent(requested, {"Production data parent missing", "Production data parent unavailable",
                                            "Production data name missing"});
  if (!path) return path;
  // This only tests the name and does not reserve it; publish_target refuses again if something
  // appears before the move.
  if (private_entry_exists(*path)) return fail("Production data publication requires a new directory");
  return path;
}

Result<void> check_closed(std::string_view stage_dir, std::string_view requested) {
  auto read = read_preparation_marker(stage_dir);
  if (!read) return std::unexpected(read.error());
  // The outer result carries a read error, the inner optional is empty when there is no marker.
  if (!*read) return fail("Prepared stage identity missing");
  model::Prepared marker = std::move(**read);
  if (marker.phase != "prepared") return fail("Preparation has not closed/audited the database");
  auto path = production_data_path(requested);
  if (!path) return std::unexpected(path.error());
  // The final path is recorded before the move, so the directory arrives with a marker that
  // already names it, as check_prepared_product demands. If the move fails, the stage keeps its
  // "prepared" phase and a later call can record a path again.
  marker.data_dir = *path;
  if (auto ok = write_marker(stage_dir, marker); !ok) return ok;
  return publish_target(stage_dir, *path);
}

Result<bool> is_development_default(std::string_view dir) {
  auto marked = check_dataset_marker(dir);
  if (!marked) return std::unexpected(marked.error());
  // An unmarked directory is answered before the default is looked up, so a refusal over two
  // candidate datasets cannot affect it.
  if (!*marked) return false;
  auto standard = default_development_data_dir();
  if (!standard) return std::unexpected(standard.error());
  return same_path(dir, *standard);
}

Result<void> check_prepared_product(const model::Prepared& marker, std::string_view canonical_dir,
                                    std::string_view user_sid, std::string_view signer,
                                    std::string_view database_id) {
  if (auto ok = validate_marker(marker); !ok) return ok;
  // Paths are compared by same_path, the other values exactly. A missing database id is refused
  // before it is read.
  if (marker.phase != "prepared" || !same_path(marker.data_dir, canonical_dir) || marker.user_sid != user_sid ||
      marker.signer_sha256 != signer || !marker.database_id || *marker.database_id != database_id) {
    return fail(kDiffersText);
  }
  return {};
}

Result<std::string> check_production_data(std::string_view data_dir, std::string_view signer) {
  auto binding = read_installation_binding(data_dir);
  if (!binding) return std::unexpected(binding.error());
  // An existing binding decides alone: the marker and receipt are not consulted, even when the
  // binding is refused.
  if (*binding) {
    const model::Binding& owner = **binding;
    // "uninstalled" is accepted beside "ready" because data outlives the removal of its package
    // and may be bound again.
    if (owner.development || (owner.phase != "ready" && owner.phase != "uninstalled")) {
      return fail("Production install requires ready/retained production ownership or explicit legacy migration");
    }
    if (!owner.signer_sha256 || *owner.signer_sha256 != signer) {
      return fail("Production signer transition requires explicit migration");
    }
    // Gives the path recorded in the binding, not the spelling the caller passed.
    return owner.data_dir;
  }
  auto marker = read_preparation_marker(data_dir);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) return fail("Production data requires explicit offline preparation/migration");
  auto receipt = read_receipt(data_dir);
  if (!receipt) return std::unexpected(receipt.error());
  if (!*receipt) return fail("Prepared data receipt missing");
  auto canonical = canonical_path(data_dir, "Prepared path unavailable");
  if (!canonical) return canonical;
  // The database id comes from the receipt, so marker and receipt must name the same database;
  // neither is enough alone.
  if (auto ok = check_prepared_product(**marker, *canonical, current_user_sid(), signer, (*receipt)->database_id);
      !ok) {
    return std::unexpected(ok.error());
  }
  return canonical;
}

}  // namespace vurn::platform::installation
