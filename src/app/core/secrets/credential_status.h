#pragma once
// The credential view of the user-interface snapshot: the state of every
// provider credential slot, with each MiniMax site shown by the key that
// applies to its current endpoint.

#include <boost/asio/awaitable.hpp>

#include "app/core/secrets/secret_services.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class ConfigStore;
class Database;
}

namespace vurn::app::core {

// What one database job reads of the credential states: whether a mail
// binding changed (the provider states were read), and every slot's state
// or the first failure.
struct CredentialRead {
  bool mail_changed = false;
  Result<domain::json::Value> states = domain::json::Value();
};

// Reads the provider states, then each MiniMax site's by the key of its
// endpoint under `speech`, inside a database job; stops at the first
// failure.
CredentialRead read_credential_states(storage::sqlite::Connection& connection, const storage::ConfigStore& store,
                                      const domain::model::SpeechSettings& speech);

// The provider states, then each MiniMax site's by the key of its endpoint
// under `speech`, in one database job, for their effects: the revisions of
// values seen for the first time are written now, so that a later read
// with the same values and settings writes nothing. A failure of the
// provider states is the answer; a site that cannot be read is left to the
// read that shows it.
boost::asio::awaitable<Result<void>> observe_credential_states(const storage::Database& db,
                                                               domain::model::SpeechSettings speech);

// Wakes the mail clients when the read found a changed binding; its states.
Result<domain::json::Value> settle_credential_read(SecretServices services, CredentialRead read);

// The state of every credential slot, with each MiniMax site slot shown by
// the key of its endpoint under the speech settings in force or given;
// refreshes the mail bindings first. One database job.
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
