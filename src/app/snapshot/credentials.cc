/*
 * Turns one credential status object and the settings into the credential members of the snapshot.
 * The status is read slot by slot through one lookup that tolerates absent or malformed entries,
 * so gaps show as null or false rather than as failures. The voice tests run in two steps: the
 * sites' checks are prepared from the settings with no connection, and their stored confirmations
 * are then looked up on one. An error met in the first step is kept in its site's entry and comes
 * out in the second, if that site is reached.
 */
#include "app/snapshot/credentials.h"

#include <array>
#include <utility>

#include "domain/content/utf8_text.h"
#include "domain/minimax/minimax_site.h"
#include "domain/model/settings_speech.h"
#include "domain/model/speech_settings_for_site.h"
#include "integrations/speech/speech_credentials.h"

namespace vurn::app::snapshot {

namespace json = domain::json;
using domain::model::Settings;
using domain::model::SpeechSettings;
using domain::model::speech_settings_for_site;

namespace {

constexpr std::array<std::string_view, 5> kSecretKeys = {"calendar_ics", "minimax", "summary", "summary_fallback",
                                                         "tts_openai"};

// Returns a pointer into `status`, so `status` must outlive its use; null when the status or the
// slot's entry is no object, or the member is absent.
const json::Value* slot_member(const json::Value& status, std::string_view slot, std::string_view member) {
  const json::Value* entry = status.is_object() ? status.find(slot) : nullptr;
  if (entry == nullptr || !entry->is_object()) return nullptr;
  return entry->find(member);
}

json::Value copied(const json::Value* value) { return value ? *value : json::Value(); }

}  // namespace

std::string_view minimax_credential_slot(const SpeechSettings& speech) {
  return domain::minimax_site(domain::model::minimax_endpoints(speech));
}

bool slot_configured(const json::Value& status, std::string_view slot) {
  const json::Value* configured = slot_member(status, slot, "configured");
  return configured != nullptr && configured->is_bool() && configured->as_bool();
}

CredentialSections credential_sections(const json::Value& status, const Settings& settings,
                                       const core::CalendarLink& calendar) {
  // The "minimax" member reports whichever slot the settings now select: with "minimax_cn"
  // selected, secret_status.minimax tells of that slot, under the unchanged key.
  const std::string_view minimax_slot = minimax_credential_slot(settings.speech);
  json::Object secret_status, origins, revisions;
  for (std::string_view key : kSecretKeys) {
    const std::string_view slot = key == "minimax" ? minimax_slot : key;
    bool configured = slot_configured(status, slot);
    // A link kept in the settings also counts as configured unless it is suppressed. Only the flag
    // changes: origin and revision still come from the slot and may be null beside a true.
    if (key == "calendar_ics" && !configured && !calendar.legacy_suppressed) {
      configured = !domain::content::trim(settings.calendar_ics_url).empty();
    }
    secret_status.insert_or_assign(std::string(key), json::Value(configured));
    origins.insert_or_assign(std::string(key), copied(slot_member(status, slot, "origin")));
    revisions.insert_or_assign(std::string(key), copied(slot_member(status, slot, "revision")));
  }
  json::Array missing;
  for (std::string_view part : provider_missing_parts(settings.summary, slot_configured(status, "summary"))) {
    missing.emplace_back(std::string(part));
  }
  // Taken before `missing` is moved into the result below.
  const bool ready = missing.empty();
  CredentialSections out;
  out.secret_status = json::Value(std::move(secret_status));
  out.secret_origins = json::Value(std::move(origins));
  out.secret_revisions = json::Value(std::move(revisions));
  out.summary_readiness =
      json::Value(json::Object{{"missing", json::Value(std::move(missing))}, {"ready", json::Value(ready)}});
  auto host = core::calendar_link_host(calendar.link);
  out.calendar_ics_host = host ? json::Value(std::move(*host)) : json::Value();
  return out;
}

// A site that fails does not end the loop, so the result holds one entry for each site in a fixed
// order.
std::vector<SiteVoiceTest> site_voice_tests(const Settings& settings,
                                            const integrations::speech::SpeechKeyLookup& keys) {
  std::vector<SiteVoiceTest> out;
  for (std::string_view site : {"cn", "global", "original"}) {
    auto speech = speech_settings_for_site(settings.speech, site);
    if (!speech) {
      // The empty check is only a filler here; readers must look at the slot's error first.
      out.push_back(SiteVoiceTest{std::unexpected(speech.error()), std::nullopt});
      continue;
    }
    // The slot is copied into its own string before `speech` is moved from below.
    std::string slot(minimax_credential_slot(*speech));
    Settings pointed = settings;
    pointed.speech = std::move(*speech);
    out.push_back(SiteVoiceTest{std::move(slot), integrations::speech::voice_test_check(pointed, keys)});
  }
  return out;
}

Result<json::Value> minimax_credentials(storage::sqlite::Connection& connection, const json::Value& status,
                                        const std::vector<SiteVoiceTest>& sites) {
  json::Object out;
  for (const char* slot : {"minimax", "minimax_cn", "minimax_custom", "minimax_global"}) {
    // A slot without an entry becomes null, so the object has all four members whatever the status
    // holds.
    const json::Value* entry = status.is_object() ? status.find(slot) : nullptr;
    out.insert_or_assign(slot, entry ? *entry : json::Value());
  }
  for (const SiteVoiceTest& site : sites) {
    if (!site.slot) return std::unexpected(site.slot.error());
    // This comes before the check's error is looked at, so a failed check fails the whole read
    // only for a site whose slot is configured.
    if (!slot_configured(status, *site.slot)) continue;
    if (!site.check) return std::unexpected(site.check.error());
    bool verified = false;
    // A site with no check to compare stays unverified and costs no query.
    if (*site.check) {
      auto matched = integrations::speech::voice_test_record_matches(connection, **site.check);
      if (!matched) return std::unexpected(matched.error());
      verified = *matched;
    }
    // Sites may share a slot: if "cn" and "original" both use "minimax_cn", and give true and then
    // false, false remains.
    json::Value& target = out[*site.slot];
    if (target.is_object()) target.set("verified", json::Value(verified));
  }
  return json::Value(std::move(out));
}

}  // namespace vurn::app::snapshot
