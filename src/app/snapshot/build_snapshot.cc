#include "app/snapshot/build_snapshot.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/calendar_link.h"
#include "app/core/provider_config.h"
#include "app/core/settings_update.h"
#include "app/history/history_guard.h"
#include "app/snapshot/capabilities.h"
#include "app/snapshot/credentials.h"
#include "app/snapshot/records.h"
#include "app/snapshot/sections.h"
#include "domain/json/record.h"
#include "integrations/speech/speech_credentials.h"
#include "platform/wall_clock.h"
#include "storage/database/database.h"
#include "storage/stores/agents/activity_reads.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/settings/revision.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/usage/metrics.h"

namespace vurn::app::snapshot {

namespace json = domain::json;
using domain::model::Settings;

namespace {

struct AwayWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const AwayWindow&, const AwayWindow&) = default;
};

std::optional<AwayWindow> away_window(const core::DeliveryState& state) {
  if (!state.last_absence_start || state.returned_at <= 0) return std::nullopt;
  return AwayWindow{*state.last_absence_start, state.returned_at};
}


template <class Record>
json::Value array_of(const std::vector<Record>& records) {
  json::Array out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(json::to_value(record));
  return json::Value(std::move(out));
}

json::Value array_of(std::vector<json::Value> values) { return json::Value(json::Array(std::move(values))); }

// The original a replay stands for; the id itself when it replays none,
// is gone or cannot be read.
boost::asio::awaitable<std::string> shown_playback_job(const storage::Database& db, std::string id) {
  auto original = co_await storage::db_playback::job_for_playback(db, id);
  if (original && *original) co_return std::move(**original);
  co_return id;
}

// The default settings with the live values that may show while the
// history is locked.
json::Value locked_settings(const Settings& settings, const core::DeliveryState& state, std::int64_t now) {
  json::Value out = core::public_settings_value(Settings{});
  out.set("muted", json::Value(state.muted || (settings.muted_until && now < *settings.muted_until)));
  out.set("output_language", json::Value(settings.output_language));
  out.set("theme", json::Value(settings.theme));
  out.set("show_in_dock", json::Value(settings.show_in_dock));
  out.set("presence_enabled", json::Value(settings.presence_enabled));
  out.set("camera_assist_enabled", json::Value(settings.camera_assist_enabled));
  const double volume = settings.speech.volume;
  if (json::Value* speech = out.is_object() && out.as_object().count("speech") ? &out.as_object()["speech"] : nullptr;
      speech && speech->is_object()) {
    speech->set("volume", std::isfinite(volume) ? json::Value(volume) : json::Value());
  }
  return out;
}

void mask(json::Object& snapshot, const Settings& settings, const core::DeliveryState& state, std::int64_t now) {
  snapshot["settings"] = locked_settings(settings, state, now);
  for (const char* list : {"jobs", "events", "sources", "automations", "automation_runs"}) {
    snapshot[list] = json::Value(json::Array{});
  }
  snapshot["refresh"] =
      json::Value(json::Object{{"results", json::Value(json::Object{})}, {"running", json::Value(state.refresh.running)}});
  snapshot["diagnostics"] = json::Value(json::Object{{"api_running", json::Value(state.api_running)}});
  snapshot["onboarding"] = json::Value(json::Object{});
  snapshot["counts"] = json::Value(
      json::Object{{"queued", json::Value(0)}, {"total", json::Value(0)}, {"unspoken", json::Value(0)}});
  snapshot["calendar_ics_host"] = json::Value();
  snapshot["minimax_credentials"] = json::Value(json::Object{});
  if (json::Value& presence = snapshot["presence"]; presence.is_object()) {
    presence.set("next_meeting_title", json::Value());
    presence.set("next_meeting_start_ms", json::Value());
  }
  if (json::Value& playback = snapshot["playback"]; playback.is_object()) playback.set("job_id", json::Value());
}

}  // namespace

boost::asio::awaitable<Result<json::Value>> build_snapshot(core::AppCore& core, bool full_lists,
                                                           const control::RequestContext* caller,
                                                           SnapshotClock clock) {
  const storage::Database& db = core.db;
  auto now_ms = [&clock] {
    const std::int64_t now = clock ? clock() : platform::unix_now_ms();
    return now < 0 ? 0 : now;
  };

  // 1. The settings and their revision, read together.
  Settings settings;
  std::uint64_t settings_revision = 0;
  {
    auto operation = co_await core::await_core_lock(core);
    if (!operation) co_return std::unexpected(operation.error());
    auto read = co_await core.settings.read();
    if (!read) co_return std::unexpected(read.error());
    settings = core.settings_value;
    auto revision = co_await storage::db_settings::settings_revision(db);
    if (!revision) co_return std::unexpected(revision.error());
    settings_revision = *revision;
  }

  // 2. The first copy of the live state.
  core::PresenceState presence;
  domain::model::PlayerState player;
  std::optional<AwayWindow> away;
  bool paused = false;
  bool muted = false;
  json::Value diagnostics;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    const core::DeliveryState& s = **state;
    presence = s.presence;
    player = s.player;
    away = away_window(s);
    paused = s.paused || s.player.status == "paused";
    muted = s.is_muted(settings, now_ms());
    diagnostics = diagnostics_section(core, s);
  }

  // Without the configuration store the credential read below would fail
  // first, with another text; every snapshot fails with this one.
  if (!db.config_store()) co_return fail(kConfigurationUnavailableText);

  // 3 to 8. Credentials, sources and onboarding.
  auto status = co_await core.credential_states_for_speech(settings.speech);
  if (!status) co_return std::unexpected(status.error());
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  auto source_values = co_await completed_sources(core, *sources);
  if (!source_values) co_return std::unexpected(source_values.error());
  auto voice_tested = co_await integrations::speech::voice_test_passed(db, settings, core::speech_key_lookup(db));
  if (!voice_tested) co_return std::unexpected(voice_tested.error());
  auto tested_mail = co_await mail_tested(core, *sources);
  if (!tested_mail) co_return std::unexpected(tested_mail.error());
  auto sample_job = co_await storage::db::meta_value(db, "sample_job_id");
  if (!sample_job) co_return std::unexpected(sample_job.error());
  auto sample_completed = co_await storage::db::meta_value(db, "sample_completed");
  if (!sample_completed) co_return std::unexpected(sample_completed.error());
  const core::CalendarLink calendar =
      core::calendar_link_in_force(db.config_store().get(), core.environment().get(), settings);
  CredentialSections credentials = credential_sections(*status, settings, calendar);

  // 9, 10. Jobs and their events.
  json::Value jobs;
  json::Value events;
  if (full_lists) {
    auto visible = co_await storage::db_messages::snapshot_visible_jobs(db);
    if (!visible) co_return std::unexpected(visible.error());
    jobs = array_of(*visible);
    auto all_events = co_await storage::db_jobs::snapshot_events(db);
    if (!all_events) co_return std::unexpected(all_events.error());
    events = array_of(*all_events);
  } else {
    std::set<std::string> ids;
    if (*sample_job) ids.insert(**sample_job);
    if (player.job_id) ids.insert(co_await shown_playback_job(db, *player.job_id));
    std::vector<std::string> wanted(ids.begin(), ids.end());
    auto rows = co_await storage::db_messages::snapshot_message_rows(db, std::move(wanted));
    if (!rows) co_return std::unexpected(rows.error());
    // The events of the jobs listed: none of a job that yields no row.
    std::vector<std::string> listed;
    for (const json::Value& row : *rows) {
      if (const json::Value* id = row.find("id"); id && id->is_string()) listed.push_back(id->as_string());
    }
    jobs = json::Value(std::move(*rows));
    auto listed_events = co_await storage::db_messages::events_of_jobs(db, std::move(listed));
    if (!listed_events) co_return std::unexpected(listed_events.error());
    events = array_of(*listed_events);
  }

  // 11, 12. Automation runs and rules.
  auto runs = full_lists ? co_await storage::db_automation::recent_automation_runs(db)
                         : co_await storage::db_automation::latest_automation_run(db);
  if (!runs) co_return std::unexpected(runs.error());
  auto rules = co_await storage::db_automation::list_automations(db);
  if (!rules) co_return std::unexpected(rules.error());

  // 13. The base object.
  json::Object snapshot;
  snapshot["summary_readiness"] = std::move(credentials.summary_readiness);
  snapshot["onboarding"] = json::Value(json::Object{
      {"mail_tested", std::move(*tested_mail)},
      {"sample_completed", json::Value(*sample_completed && **sample_completed == "true")},
      {"sample_job_id", *sample_job ? json::Value(**sample_job) : json::Value()},
      {"voice_tested", json::Value(*voice_tested)},
  });
  snapshot["settings"] = core::public_settings_value(settings);
  snapshot["secret_status"] = std::move(credentials.secret_status);
  snapshot["secret_origins"] = std::move(credentials.secret_origins);
  snapshot["secret_revisions"] = std::move(credentials.secret_revisions);
  snapshot["calendar_ics_host"] = std::move(credentials.calendar_ics_host);
  snapshot["presence"] = presence_status_value(presence);
  snapshot["playback"] = playback_progress_value(player);
  snapshot["diagnostics"] = std::move(diagnostics);
  snapshot["sources"] = json::Value(std::move(*source_values));
  snapshot["jobs"] = std::move(jobs);
  snapshot["events"] = std::move(events);
  snapshot["automations"] = array_of(*rules);
  snapshot["automation_runs"] = array_of(*runs);

  // 14 to 16. Usage, configuration and the counters.
  auto usage = co_await storage::db_usage::usage_last_7_days(db, now_ms());
  if (!usage) co_return std::unexpected(usage.error());
  snapshot["usage_7d"] = usage_summary_value(*usage);
  auto configuration = configuration_section(core);
  if (!configuration) co_return std::unexpected(configuration.error());
  snapshot["configuration"] = std::move(*configuration);
  if (!full_lists) {
    snapshot["query_contract"] = json::Value("paged-v1");
    auto counts = co_await storage::db_messages::job_snapshot(db);
    if (!counts) co_return std::unexpected(counts.error());
    snapshot["counts"] = queue_counts_value(*counts);
  }

  // 17, 18. Agent activity and the return summary.
  auto agents = co_await storage::db_agents::list_agent_activity(db);
  if (!agents) co_return std::unexpected(agents.error());
  json::Value return_summary;
  if (away && now_ms() - away->end < kAgentReturnWindowMs) {
    auto counts = co_await storage::db_agents::agent_activity_counts(db, away->start, away->end);
    if (!counts) co_return std::unexpected(counts.error());
    return_summary = json::Value(json::Object{{"pending", json::Value(counts->second)},
                                              {"returned_at", json::Value(away->end)},
                                              {"total", json::Value(counts->first)}});
  }

  // 19 to 27, under the delivery mutex.
  auto state = co_await core.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const core::DeliveryState& s = **state;
  const bool locked = history::is_history_locked(s.history_lock, caller, std::chrono::steady_clock::now());
  snapshot["history_lock"] =
      json::Value(json::Object{{"enabled", json::Value(s.history_lock.password.has_value())},
                               {"locked", json::Value(locked)}});
  if (!locked) {
    snapshot["caption_time_picker"] =
        s.time_picker ? json::Value(json::Array{json::Value(s.time_picker->first), json::Value(s.time_picker->second)})
                      : json::Value();
    snapshot["agents"] = array_of(std::move(agents->recent));
    snapshot["agent_checks"] = array_of(std::move(agents->checks));
    if (away_window(s) == away && s.presence.state == "present") snapshot["agent_return"] = std::move(return_summary);
  }
  json::Value& playback = snapshot["playback"];
  playback.set("paused", json::Value(paused));
  playback.set("muted", json::Value(muted));
  snapshot["settings_revision"] = json::Value(settings_revision);
  snapshot["presence"].set("basis", json::Value(s.presence_basis));
  snapshot["settings"].set("muted", json::Value(s.muted));
  if (const json::Value* job_id = playback.find("job_id"); job_id && job_id->is_string()) {
    std::string shown = co_await shown_playback_job(db, job_id->as_string());
    playback.set("job_id", json::Value(std::move(shown)));
  }
  snapshot["refresh"] = refresh_section(s.refresh);
  snapshot["shortcut_error"] = s.shortcut_error ? json::Value(*s.shortcut_error) : json::Value();
  snapshot["tts_billing_blocked"] = s.tts_billing_blocked ? json::Value(s.tts_billing_blocked->message) : json::Value();
  auto minimax = co_await minimax_credentials(db, *status, settings);
  if (!minimax) co_return std::unexpected(minimax.error());
  snapshot["minimax_credentials"] = std::move(*minimax);
  snapshot["capabilities"] = snapshot_capabilities(s.notification_status);
  if (locked) mask(snapshot, settings, s, now_ms());
  state->unlock();
  co_return json::Value(std::move(snapshot));
}

boost::asio::awaitable<Result<json::Value>> snapshot_future(std::shared_ptr<core::AppCore> core, bool full_lists,
                                                            const control::RequestContext* caller) {
  co_return co_await build_snapshot(*core, full_lists, caller);
}

}  // namespace vurn::app::snapshot
