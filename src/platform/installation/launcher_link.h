#pragma once
// The installed owner's desktop entries: generating the entry of a launcher
// `Spec`, reading one back, and staging, publishing and removing the entries
// of a launcher plan. An entry is written only over exactly what staging
// saw and removed only while it still starts this installation; anyone
// else's entry is never changed. Blocking; any thread.
//
// Slots: "programs" is the entry in $XDG_DATA_HOME/applications,
// "programs-folder" the one in its folder "vurn", "desktop" the one in the
// desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop).

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/launcher_plan.h"

namespace vurn::platform::installation::launcher {

namespace plan = domain::installation::launcher;

inline constexpr std::string_view kEntryName = "com.telvaro.vurn.release.desktop";

Result<std::string> slot_path(std::string_view slot);

// A path read from an entry: checked as a private path; the path itself
// when nothing exists there, else its canonical form.
Result<std::string> resolve_path(std::string_view path);

// The desktop entry that starts `spec` (its arguments are not written: an
// owned entry has none).
std::string entry_text(const plan::Spec& spec);

// The `Spec` an entry starts. Refuses entries this installation does not
// adopt: D-Bus activated ones, field codes or an `env` wrapper in Exec.
Result<plan::Spec> parse_link(std::string_view bytes);

// The plan for installing `next`: the entries of `installed` (or, with
// `legacy_executable`, entries that start it without arguments) are taken
// over; any other entry in a slot stops staging. Writes nothing.
Result<plan::Plan> stage(const domain::installation::Binding& next,
                         const std::optional<domain::installation::Binding>& installed,
                         const std::optional<std::string>& legacy_executable);

Result<void> publish(const plan::Plan& plan, const domain::installation::Binding& binding);

Result<void> remove(const plan::Plan& plan, const domain::installation::Binding& binding);

// The install journal's plan for uninstalling `installed`: none when the
// journal has none.
Result<std::optional<plan::Plan>> check_launcher_journal(std::string_view data_dir,
                                                         const domain::installation::Binding& installed);

}  // namespace vurn::platform::installation::launcher
