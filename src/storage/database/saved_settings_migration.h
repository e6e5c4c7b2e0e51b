#pragma once
// The rewrite of settings saved by a layout older than the current one: the
// three pause switches become the one `muted`, and the members that came
// later get their first values. Pure function; any thread.

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::storage {

// `muted` = paused or quiet or muted (booleans only), `paused` and `quiet`
// false; `presence_enabled` true, `camera_assist_enabled` false and
// `shortcuts` without keys, each only where missing. Returns compact JSON
// with the members in byte order. Fails with the JSON reader's text, or
// "Saved settings must be an object".
[[nodiscard]] Result<std::string> migrate_saved_settings(std::string_view saved);

}  // namespace vurn::storage
