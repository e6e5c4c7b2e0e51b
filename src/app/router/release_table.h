#pragma once
// The action table the service serves: every action whose handler is built
// registers here; the others stay unknown to clients.

#include "app/router/dispatcher.h"

namespace vurn::app::router {

ActionTable release_action_table();

}  // namespace vurn::app::router
