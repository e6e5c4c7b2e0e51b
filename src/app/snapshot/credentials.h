#pragma once
// The provider, speech and credential members of the snapshot: what a
// configuration lacks, which MiniMax credential slot speech settings use and
// how they look re-pointed at one site, and the secret_* objects built from
// the credential status. Pure, except minimax_credentials, which asks the
// database whether a voice test confirmed each configured site.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/secrets/calendar_link.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/provider_descriptor.h"
#include "domain/model/settings.h"
#include "storage/database/database.h"

namespace vurn::app::snapshot {

// "service", "model", "key", in this order, for what the configuration lacks.
inline std::vector<std::string_view> provider_missing_parts(const domain::model::SummarySettings& provider,
                                                            bool key_present) {
  return domain::model::provider_descriptor(provider, key_present);
}

// "minimax" while no site switch is in force, else "minimax_cn",
// "minimax_global" or "minimax_custom" by the base URL, byte for byte.
std::string_view minimax_credential_slot(const domain::model::SpeechSettings& speech);

// The members secret_status, secret_origins, secret_revisions,
// summary_readiness and calendar_ics_host, from one credential status.
struct CredentialSections {
  domain::json::Value secret_status;
  domain::json::Value secret_origins;
  domain::json::Value secret_revisions;
  domain::json::Value summary_readiness;
  domain::json::Value calendar_ics_host;
};
CredentialSections credential_sections(const domain::json::Value& status, const domain::model::Settings& settings,
                                       const core::CalendarLink& calendar);

// Whether the slot's `configured` member is exactly true.
bool slot_configured(const domain::json::Value& status, std::string_view slot);

// {"minimax", "minimax_cn", "minimax_custom", "minimax_global"}: the slot
// copies, each configured site's slot with `verified` set to whether a voice
// test confirmed the settings re-pointed at it (sites "cn", "global",
// "original" in this order; a later site replaces an earlier one's answer).
boost::asio::awaitable<Result<domain::json::Value>> minimax_credentials(const storage::Database& db,
                                                                        const domain::json::Value& status,
                                                                        const domain::model::Settings& settings);

}  // namespace vurn::app::snapshot
