#pragma once
// The credential view of the user-interface snapshot: the state of every
// provider credential slot, with each MiniMax site shown by the key that
// applies to its current endpoint.

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::storage {
class Database;
}

namespace vurn::app::core {

class AppCore;
class DeliveryService;
class RefreshService;

// Refreshes the stored credential states (a changed mail binding notifies
// the clients once) and answers one entry per slot: "calendar_ics",
// "minimax", "minimax_cn", "minimax_custom", "minimax_global", "summary",
// "summary_fallback", "tts_openai".
boost::asio::awaitable<Result<domain::json::Value>> managed_credential_status(AppCore& core,
                                                                             domain::model::Settings settings);

// The same of the core's services, each MiniMax site shown for `speech`: a
// changed mail binding wakes the mail watchers (`refresh`) and the clients
// (`delivery`).
boost::asio::awaitable<Result<domain::json::Value>> credential_states_for_speech(const storage::Database& db,
                                                                                RefreshService& refresh,
                                                                                DeliveryService& delivery,
                                                                                domain::model::SpeechSettings speech);

}  // namespace vurn::app::core
