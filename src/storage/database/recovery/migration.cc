/*
 * Reads the source rows of a staged legacy database and takes a stage's development marker through
 * its states. mark_stage accepts or creates a marker for the stage, check_staging_ownership
 * requires that the marker names the stage and rewrites it to the target, and publish_guarded
 * hands both paths to the move. The order matters, because each step relies on the state the one
 * before it left on disk.
 */
#include "storage/database/recovery/migration.h"

#include "domain/json/record.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/installation/placement.h"
#include "platform/installation/record_files.h"
#include "platform/installation/reserved_locations.h"
#include "platform/private_files/private_entry.h"

namespace vurn::storage::recovery {

namespace installation = platform::installation;

Result<std::vector<domain::model::Source>> read_legacy_sources(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT data FROM sources ORDER BY id");
  if (!statement) return fail(kUnsupportedSourceSchemaText);
  std::vector<domain::model::Source> sources;
  // A failed step, an unreadable column or a row that does not parse ends the whole read, so the
  // caller gets the full list or an error, not a part of it. An empty table gives an empty list.
  for (;;) {
    auto row = statement->step();
    if (!row) return fail("Cannot read legacy source references");
    if (!*row) break;
    auto data = statement->get<std::string>(0);
    if (!data) return fail("Invalid legacy source row");
    auto source = domain::json::from_text<domain::model::Source>(*data);
    if (!source) return fail("Invalid legacy source configuration");
    sources.push_back(std::move(*source));
  }
  return sources;
}

Result<void> mark_stage(std::string_view stage) {
  if (auto pending = installation::check_pending_publication(stage); !pending) {
    return std::unexpected(pending.error());
  }
  auto marker = installation::read_development(stage, kInvalidStagingOwnershipText);
  if (!marker) return std::unexpected(marker.error());
  // An existing marker is compared, not rewritten, so a second call on the same stage succeeds
  // without writing.
  if (*marker) {
    if ((*marker)->user_sid != platform::current_user_sid() || (*marker)->data_dir != stage) {
      return fail(kStagingOwnershipChangedText);
    }
    return {};
  }
  return installation::create_development_ownership(stage);
}

Result<void> check_staging_ownership(std::string_view stage, std::string_view target) {
  if (auto ok = installation::check_reserved_location(target); !ok) return ok;
  if (platform::private_entry_exists(target)) return fail(kTargetAlreadyExistsText);
  auto file = installation::read_development_file(stage, kInvalidStagingOwnershipText);
  if (!file) return std::unexpected(file.error());
  if (!*file) return fail(kStagingOwnershipMissingText);
  domain::installation::Development record = (*file)->record;
  if (record.data_dir != stage || record.user_sid != platform::current_user_sid()) {
    return fail(kStagingOwnershipChangedText);
  }
  // Only the path changes; the other fields go back as read. With stage "/d/s" and target "/d/t"
  // the marker now says "/d/t", so repeating this check, or mark_stage, on "/d/s" ends in a
  // refusal.
  record.data_dir = std::string(target);
  return installation::write_development(stage, record, (*file)->text);
}

Result<void> publish_guarded(std::string_view stage, std::string_view target) {
  // Tested again here, so the publication does not depend on the result of an earlier check.
  if (auto ok = installation::check_reserved_location(target); !ok) return ok;
  return installation::publish_target(stage, target);
}

}  // namespace vurn::storage::recovery
