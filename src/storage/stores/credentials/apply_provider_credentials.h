#pragma once
// Moves a MiniMax key stored under a legacy site slot ("minimax",
// "minimax_cn", "minimax_global", "minimax_custom") to the credential name
// bound to the origin of that slot's endpoint. Runs on the database thread
// inside the caller's job body and transaction; writes only the protected
// environment document.

#include <string_view>

#include "domain/error.h"
#include "domain/model/settings_speech.h"
#include "storage/config/environment.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_credentials {

// Succeeds without writing when the slot resolves to no valid endpoint, when
// the origin-bound variable already holds a value, or, for "minimax" and
// "minimax_custom", when no recorded voice test proves the key was used with
// this endpoint and these settings. The legacy variable stays as it is.
// Error texts never contain the key.
[[nodiscard]] Result<void> apply_provider_credentials(sqlite::Connection& connection, Environment& env,
                                                      const domain::model::SpeechSettings& speech,
                                                      std::string_view slot, std::string_view key);

}  // namespace vurn::storage::db_credentials
