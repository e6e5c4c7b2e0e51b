#pragma once
// The credential view of the user-interface snapshot: the state of every
// provider credential slot, with each MiniMax site shown by the key that
// applies to its current endpoint.

#include <boost/asio/awaitable.hpp>

#include "app/core/secrets/secret_services.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

// The state of every credential slot, with each MiniMax site slot shown by
// the key of its endpoint under the speech settings in force or given;
// refreshes the mail bindings first.
boost::asio::awaitable<Result<domain::json::Value>> credential_states(SecretServices services);
boost::asio::awaitable<Result<domain::json::Value>> credential_states_for_speech(SecretServices services,
                                                                                domain::model::SpeechSettings speech);

// Refreshes the stored credential states (a changed mail binding notifies
// the clients once) and answers one entry per slot: "calendar_ics",
// "minimax", "minimax_cn", "minimax_custom", "minimax_global", "summary",
// "summary_fallback", "tts_openai".
boost::asio::awaitable<Result<domain::json::Value>> managed_credential_status(SecretServices services,
                                                                             domain::model::Settings settings);

}  // namespace vurn::app::core
