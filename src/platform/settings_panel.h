#pragma once
// The desktop's own settings pages: GNOME Settings opened at one of its
// panels ("gnome-control-center PANEL") as a program of its own, with the
// session's environment. Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kGnomeSettingsProgram = "gnome-control-center";

// The settings program found in `path_list` (a PATH value): the first
// absolute folder holding an executable file of that name. Relative and
// empty entries are skipped, so the current folder never supplies it.
std::optional<std::string> find_settings_program(std::string_view path_list);
// The same, in this process's PATH.
std::optional<std::string> find_settings_program();

// Starts `program` (absolute) at `panel`; fails when it is not an
// executable file or cannot be started. Its own later failure is its own.
Result<void> open_settings_panel(std::string_view panel, std::string_view program);
// Starts the settings program of this process's PATH at `panel`.
Result<void> open_settings_panel(std::string_view panel);

}  // namespace vurn::platform
