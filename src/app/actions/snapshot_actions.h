#pragma once
// The user-interface snapshot through the control protocol: the action
// "get_snapshot" (full lists) and the method "workspace.get" (paged). Both
// run without the history guard; the snapshot masks itself for a caller
// whose history is locked.

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"

namespace vurn::app::actions {

// The whole snapshot, value or failure text unchanged.
boost::asio::awaitable<router::ActionResult> action_get_snapshot(const router::ActionCall& call);

// Registers get_snapshot and workspace.get; a failed workspace.get answers
// query_failed "Workspace state unavailable".
void add_snapshot_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
