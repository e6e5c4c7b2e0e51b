#pragma once
// The credential view of the user-interface snapshot: the state of every
// provider credential slot, with each MiniMax site shown by the key that
// applies to its current endpoint.

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

class AppCore;

// Refreshes the stored credential states (a changed mail binding notifies
// the clients once) and answers one entry per slot: "calendar_ics",
// "minimax", "minimax_cn", "minimax_custom", "minimax_global", "summary",
// "summary_fallback", "tts_openai".
boost::asio::awaitable<Result<domain::json::Value>> managed_credential_status(AppCore& core,
                                                                             domain::model::Settings settings);

}  // namespace vurn::app::core
