#pragma once
// The current user's known folders as this platform has them: the profile
// folder ($HOME), the local application data folder ($XDG_DATA_HOME, else
// ~/.local/share) and the roaming one ($XDG_CONFIG_HOME, else ~/.config),
// each checked and canonical; and the folders derived from them. Blocking;
// any thread.

#include <optional>
#include <string>

#include "domain/error.h"

namespace vurn::platform::installation {

enum class KnownFolder { profile, local_app_data, roaming_app_data };

// The folder as the environment names it, before any check; none when no
// home can be found.
std::optional<std::string> known_folder_location(KnownFolder folder);

// Within 32,767 bytes, UTF-8, every folder of it a plain one, canonical. A
// missing data or configuration folder below the home is made, owner-only.
Result<std::string> known_folder_path(KnownFolder folder);

// The local application data folder, which must also be a directory owned
// by the current user whose parent exists.
Result<std::string> local_app_data_dir();

// The profile folder joined with ".vurn".
Result<std::string> legacy_dataset_path();

// The local application data folder joined with "VURN Beta Data".
Result<std::string> beta_dataset_path();

}  // namespace vurn::platform::installation
