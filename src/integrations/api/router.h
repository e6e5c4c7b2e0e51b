#pragma once
// The local API's router: its routes, each behind the authorization stage,
// the capacity stage and the body limit stage (in that order), bound to one
// server run's ApiState.

#include "integrations/api/api_core.h"
#include "integrations/api/request_gate.h"

#include <memory>

namespace vurn::integrations::api {

// The router of a fresh ApiState.
ApiHandler local_api_router(std::shared_ptr<LocalApiCore> core);
// The router of the given state.
ApiHandler local_api_router(std::shared_ptr<ApiState> state);

}  // namespace vurn::integrations::api
