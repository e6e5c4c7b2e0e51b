#pragma once
// The capabilities object of the snapshot and of "diagnostics.get": what this
// service can do, with the notification listener's status. Pure function.

#include "domain/json/value.h"

namespace vurn::app::snapshot {

// `notification_status` is the notification status object (available, status, ...).
domain::json::Value snapshot_capabilities(const domain::json::Value& notification_status);

}  // namespace vurn::app::snapshot
