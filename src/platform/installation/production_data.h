#pragma once
// Production data of an installation: the preparation marker
// ("control/windows-preparation.json") written, claimed on a new empty stage
// and checked as closed before the stage is published; the path a first
// production install creates for its data; and the check that a data
// directory is production data of this user and signer. Blocking; any
// thread.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/prepared.h"

namespace vurn::platform::installation {

// The name of a new preparation stage: this prefix and a random UUID, in
// the parent of the production data path.
inline constexpr std::string_view kPreparationStagePrefix = ".vurn-windows-new-";

// Checks the marker's value rules and replaces the marker of `dir` with it
// (owner-only, atomically; a file changed meanwhile is not replaced).
Result<void> write_marker(std::string_view dir, const domain::installation::Prepared& marker);

// Replaces the marker of `dir` with a new "preparing" one: a new
// preparation id, this user, the canonical path of `dir` (`unavailable`
// when it cannot be resolved), no database identity yet, `signer`.
Result<void> write_preparing_marker(std::string_view dir, std::string_view signer, const char* unavailable);

// Claims an existing, empty, private stage: its marker "preparing" for
// this user, its canonical path and `signer`.
Result<void> stage(std::string_view stage_dir, std::string_view signer);

// The canonical parent of `requested` joined with its name; nothing may
// exist there yet.
Result<std::string> production_data_path(std::string_view requested);

// Refuses a stage whose marker is not "prepared"; otherwise records the
// production data path of `requested` in it and moves the stage there,
// never over an existing entry.
Result<void> check_closed(std::string_view stage_dir, std::string_view requested);

// True when `dir` holds this user's development marker and is the user's
// default development data directory.
Result<bool> is_development_default(std::string_view dir);

// The marker describes `canonical_dir`, prepared ("prepared") by `user_sid`
// for `signer`, with the database `database_id`.
Result<void> check_prepared_product(const domain::installation::Prepared& marker, std::string_view canonical_dir,
                                    std::string_view user_sid, std::string_view signer,
                                    std::string_view database_id);

// The dataset directory a production install binds: the data directory of a
// retained production binding of `signer`, else the canonical directory of
// data prepared offline for this user, `signer` and the receipt's database.
Result<std::string> check_production_data(std::string_view data_dir, std::string_view signer);

}  // namespace vurn::platform::installation
