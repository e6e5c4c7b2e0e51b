#pragma once
// The provider, speech and credential members of the snapshot: what a
// configuration lacks, which MiniMax credential slot speech settings use and
// how they look re-pointed at one site, and the secret_* objects built from
// the credential status. Pure, except minimax_credentials, which reads in a
// database job whether a voice test confirmed each configured site.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/secrets/calendar_link.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/provider_descriptor.h"
#include "domain/model/settings.h"
#include "integrations/speech/speech_credentials.h"
#include "storage/sqlite/connection.h"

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

// The voice test of one MiniMax site, made without the database: the
// site's slot and the check of the settings re-pointed at it, or the
// failure of either.
struct SiteVoiceTest {
  Result<std::string> slot;
  Result<std::optional<integrations::speech::VoiceTestCheck>> check;
};

// The tests of sites "cn", "global" and "original", in this order.
std::vector<SiteVoiceTest> site_voice_tests(const domain::model::Settings& settings,
                                            const integrations::speech::SpeechKeyLookup& keys);

// {"minimax", "minimax_cn", "minimax_custom", "minimax_global"}: the slot
// copies, each configured site's slot with `verified` set to whether its
// voice test passed (a later site replaces an earlier one's answer); the
// first failure of a site that is reached. Inside a database job.
Result<domain::json::Value> minimax_credentials(storage::sqlite::Connection& connection,
                                                const domain::json::Value& status,
                                                const std::vector<SiteVoiceTest>& sites);

}  // namespace vurn::app::snapshot
