#pragma once
// The desktop's own settings pages: GNOME Settings opened at one of its
// panels ("gnome-control-center PANEL") as a program of its own, with the
// session's environment. Blocking; any thread.

#include <string_view>

#include "domain/error.h"

namespace vurn::platform {

inline constexpr std::string_view kGnomeSettingsProgram = "/usr/bin/gnome-control-center";

// Starts `program` (absolute) at `panel`; fails when it is not an
// executable file or cannot be started. Its own later failure is its own.
Result<void> open_settings_panel(std::string_view panel, std::string_view program = kGnomeSettingsProgram);

}  // namespace vurn::platform
