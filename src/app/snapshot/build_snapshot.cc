#include "app/snapshot/build_snapshot.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/delivery/delivery_service.h"
#include "app/core/secrets/calendar_link.h"
#include "app/core/secrets/credential_status.h"
#include "app/core/secrets/save_secret.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/core/settings_update/settings_update.h"
#include "app/history/history_guard.h"
#include "app/snapshot/capabilities.h"
#include "app/snapshot/credentials.h"
#include "app/snapshot/local_clock.h"
#include "app/snapshot/reads.h"
#include "app/snapshot/records.h"
#include "app/snapshot/sections.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "integrations/speech/speech_credentials.h"
#include "platform/session/shown_idle.h"
#include "runtime/async_mutex.h"
#include "storage/database/database.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/settings/revision.h"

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


json::Value array_of(std::vector<json::Value> values) { return json::Value(json::Array(std::move(values))); }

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
  // The volume as its text says (0.85, not 0.8500000238).
  const double volume = json::decimal_value(settings.speech.volume);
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
  if (json::Value& playback = snapshot["playback"]; playback.is_object()) {
    playback.set("job_id", json::Value());
    playback.set("last_completed_job_id", json::Value());
  }
}

std::int64_t snapshot_now(const SnapshotClock& clock) {
  const std::int64_t now = clock();
  return now < 0 ? 0 : now;
}

struct SettingsRead {
  Settings settings;
  std::uint64_t revision = 0;
};

// The settings and their revision, read together under the operation lock.
boost::asio::awaitable<Result<SettingsRead>> read_settings(const SnapshotServices& services) {
  auto operation = co_await services.operation_lock.lock();
  if (!operation) co_return std::unexpected(operation.error());
  auto read = co_await services.settings.lock.read();
  if (!read) co_return std::unexpected(read.error());
  SettingsRead out{services.settings.value};
  auto revision = co_await storage::db_settings::settings_revision(services.db);
  if (!revision) co_return std::unexpected(revision.error());
  out.revision = *revision;
  co_return out;
}

// The first copy of the live state; the snapshot ends under a second one.
struct LiveCopy {
  core::PresenceState presence;
  domain::model::PlayerState player;
  std::optional<AwayWindow> away;
  bool paused = false;
  bool muted = false;
  json::Value diagnostics;
};

boost::asio::awaitable<Result<LiveCopy>> copy_live_state(const SnapshotServices& services, const Settings& settings,
                                                         const SnapshotClock& clock) {
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const core::DeliveryState& s = **state;
  LiveCopy out;
  out.presence = s.presence;
  out.player = s.player;
  out.away = away_window(s);
  out.paused = s.paused || s.player.status == domain::model::PlayerStatus::paused;
  out.muted = s.is_muted(settings, snapshot_now(clock));
  out.diagnostics = diagnostics_section(services.env_path, services.host, s);
  co_return out;
}

// The idle time shown is the desktop's now: the idle monitor's answer, or
// none when it gives none at once. While locked nothing is asked.
boost::asio::awaitable<void> show_desktop_idle(const SnapshotServices& services, core::PresenceState& presence) {
  if (presence.locked) co_return;
  const platform::ShownIdle shown = co_await platform::shown_input_idle(services.clock());
  if (!shown.monitor) co_return;
  presence.idle_seconds = shown.idle_ms ? static_cast<double>(*shown.idle_ms) / 1000.0
                                        : std::numeric_limits<double>::quiet_NaN();
}

json::Object base_object(const Settings& settings, Onboarding& onboarding, CredentialSections& credentials,
                         LiveCopy& live, JobLists& lists, AutomationLists& automations) {
  json::Object snapshot;
  snapshot["summary_readiness"] = std::move(credentials.summary_readiness);
  snapshot["onboarding"] = json::Value(json::Object{
      {"mail_tested", std::move(onboarding.mail_tested)},
      {"sample_completed", json::Value(onboarding.sample_completed)},
      {"sample_job_id", onboarding.sample_job ? json::Value(*onboarding.sample_job) : json::Value()},
      {"voice_tested", json::Value(onboarding.voice_tested)},
  });
  snapshot["settings"] = core::public_settings_value(settings);
  snapshot["secret_status"] = std::move(credentials.secret_status);
  snapshot["secret_origins"] = std::move(credentials.secret_origins);
  snapshot["secret_revisions"] = std::move(credentials.secret_revisions);
  snapshot["calendar_ics_host"] = std::move(credentials.calendar_ics_host);
  snapshot["presence"] = presence_status_value(live.presence);
  snapshot["playback"] = playback_progress_value(live.player);
  snapshot["diagnostics"] = std::move(live.diagnostics);
  snapshot["sources"] = json::Value(std::move(onboarding.source_values));
  snapshot["jobs"] = std::move(lists.jobs);
  snapshot["events"] = std::move(lists.events);
  snapshot["automations"] = std::move(automations.rules);
  snapshot["automation_runs"] = std::move(automations.runs);
  return snapshot;
}

// Usage, configuration and, for the paged snapshot, the counters: what
// their first step gave, or the steps after it.
boost::asio::awaitable<Result<void>> add_usage_and_counts(const SnapshotServices& services, json::Object& snapshot,
                                                          bool full_lists, SnapshotReads& reads) {
  const storage::Database& db = services.db;
  snapshot["usage_7d"] = usage_summary_value(reads.first->usage);
  auto configuration = configuration_section(db, services.logs_dir);
  if (!configuration) co_return std::unexpected(configuration.error());
  snapshot["configuration"] = std::move(*configuration);
  if (!full_lists) {
    snapshot["query_contract"] = json::Value("paged-v1");
    if (!reads.counts) co_return std::unexpected(reads.counts.error());
    std::optional<storage::JobCounts> counts = std::move(*reads.counts);
    if (!counts) {
      auto rest = co_await storage::db_messages::job_snapshot_after_first_step(db);
      if (!rest) co_return std::unexpected(rest.error());
      counts = std::move(*rest);
    }
    snapshot["counts"] = queue_counts_value(*counts);
  }
  co_return Result<void>{};
}

// What the locked history hides: the time picker and the agents' activity,
// whose return summary shows only while the same absence ended in presence.
void add_unlocked_sections(json::Object& snapshot, const core::DeliveryState& s, AgentActivity& agents,
                           const std::optional<AwayWindow>& away) {
  snapshot["caption_time_picker"] =
      s.time_picker ? json::Value(json::Array{json::Value(s.time_picker->first), json::Value(s.time_picker->second)})
                    : json::Value();
  snapshot["agents"] = array_of(std::move(agents.list.recent));
  snapshot["agent_checks"] = array_of(std::move(agents.list.checks));
  if (away_window(s) == away && s.presence.state == domain::model::UserPresence::present) {
    snapshot["agent_return"] = std::move(agents.return_summary);
  }
}

// The live values the snapshot ends with, read under the delivery mutex; a
// locked history masks the snapshot.
boost::asio::awaitable<Result<void>> finish_under_delivery_lock(const SnapshotServices& services, json::Object& snapshot,
                                                                const control::RequestContext* caller,
                                                                const SettingsRead& read, const LiveCopy& live,
                                                                SnapshotReads& reads, const SnapshotClock& clock) {
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const core::DeliveryState& s = **state;
  const bool locked = history::is_history_locked(s.history_lock, caller, services.clock().steady_now());
  snapshot["history_lock"] =
      json::Value(json::Object{{"enabled", json::Value(s.history_lock.password.has_value())},
                               {"locked", json::Value(locked)}});
  if (!locked) add_unlocked_sections(snapshot, s, *reads.agents, live.away);
  json::Value& playback = snapshot["playback"];
  playback.set("paused", json::Value(live.paused));
  playback.set("muted", json::Value(live.muted));
  snapshot["settings_revision"] = json::Value(read.revision);
  snapshot["presence"].set("basis", json::Value(s.presence_basis));
  snapshot["settings"].set("muted", json::Value(s.muted));
  if (reads.shown_playing) playback.set("job_id", json::Value(*reads.shown_playing));
  snapshot["refresh"] = refresh_section(s.refresh);
  snapshot["shortcut_error"] = s.shortcut_error ? json::Value(*s.shortcut_error) : json::Value();
  snapshot["tts_billing_blocked"] = s.tts_billing_blocked ? json::Value(s.tts_billing_blocked->message) : json::Value();
  // The computer's clock and the gate's quiet hours, so that the window
  // decides nothing by its web view's own zone data.
  const std::int64_t now = snapshot_now(clock);
  snapshot["local_clock"] = local_clock_value(now);
  const std::optional<std::string> quiet = quiet_until(read.settings, now);
  snapshot["quiet_until"] = quiet ? json::Value(*quiet) : json::Value();
  if (!reads.minimax_credentials) co_return std::unexpected(reads.minimax_credentials.error());
  snapshot["minimax_credentials"] = std::move(*reads.minimax_credentials);
  snapshot["capabilities"] = snapshot_capabilities(s.notification_status);
  if (locked) mask(snapshot, read.settings, s, snapshot_now(clock));
  state->unlock();
  co_return Result<void>{};
}

// What the reads need from this thread: the settings' voice tests (their
// keys), the clock's readings and the live copy's playing job and absence.
SnapshotAsk snapshot_ask(const SnapshotServices& services, const Settings& settings, const LiveCopy& live,
                         bool full_lists, const SnapshotClock& clock) {
  const storage::Database& db = services.db;
  SnapshotAsk ask;
  ask.store = db.config_store();
  ask.environment = services.environment;
  ask.speech = settings.speech;
  ask.full_lists = full_lists;
  ask.playing = live.player.job_id;
  ask.usage_now = snapshot_now(clock);
  if (live.away && snapshot_now(clock) - live.away->end < kAgentReturnWindowMs) {
    ask.return_window = std::pair{live.away->start, live.away->end};
  }
  const integrations::speech::SpeechKeyLookup keys = core::speech_key_lookup(db);
  ask.voice_test = integrations::speech::voice_test_check(settings, keys);
  ask.site_tests = site_voice_tests(settings, keys);
  if (!full_lists) ask.counts_cache = &db.snapshot_cache();
  return ask;
}

// Every read of the snapshot in one database job; a changed mail binding
// wakes the mail clients.
boost::asio::awaitable<Result<SnapshotReads>> read_database(const SnapshotServices& services,
                                                            const Settings& settings, const LiveCopy& live,
                                                            bool full_lists, const SnapshotClock& clock) {
  auto body = [ask = snapshot_ask(services, settings, live, full_lists, clock)](
                  storage::sqlite::Connection& connection) -> Result<SnapshotReads> {
    return read_snapshot(connection, ask);
  };
  auto reads = co_await services.db.call(std::move(body));
  if (!reads) co_return std::unexpected(reads.error());
  if (reads->mail_changed) {
    core::notify_credentials_changed(
        core::SecretServices{services.operation_lock, services.settings, services.delivery, services.refresh,
                             services.db},
        true);
  }
  co_return std::move(*reads);
}

}  // namespace

boost::asio::awaitable<Result<json::Value>> build_snapshot(SnapshotServices services, bool full_lists,
                                                           const control::RequestContext* caller, SnapshotClock clock) {
  if (!clock) clock = [wall = services.db.clock()] { return wall->now_ms(); };
  const storage::Database& db = services.db;
  auto read = co_await read_settings(services);
  if (!read) co_return std::unexpected(read.error());
  const Settings& settings = read->settings;
  auto live = co_await copy_live_state(services, settings, clock);
  if (!live) co_return std::unexpected(live.error());
  co_await show_desktop_idle(services, live->presence);

  // Without the configuration store the credential read below would fail
  // first, with another text; every snapshot fails with this one.
  if (!db.config_store()) co_return fail(kConfigurationUnavailableText);

  auto reads = co_await read_database(services, settings, *live, full_lists, clock);
  if (!reads) co_return std::unexpected(reads.error());
  if (!reads->first) co_return std::unexpected(reads->first.error());
  FirstReads& first = *reads->first;
  const core::CalendarLink calendar =
      core::calendar_link_in_force(db.config_store().get(), services.environment.get(), settings);
  CredentialSections credentials = credential_sections(first.onboarding.status, settings, calendar);
  json::Object snapshot = base_object(settings, first.onboarding, credentials, *live, first.lists, first.automations);
  // The job the replay of the last heard message replays (the tray's and
  // the shortcut's), so that the window's button replays the same one.
  snapshot["playback"].set("last_completed_job_id",
                           first.last_completed ? json::Value(*first.last_completed) : json::Value());
  if (auto added = co_await add_usage_and_counts(services, snapshot, full_lists, *reads); !added) {
    co_return std::unexpected(added.error());
  }
  if (!reads->agents) co_return std::unexpected(reads->agents.error());
  auto finished = co_await finish_under_delivery_lock(services, snapshot, caller, *read, *live, *reads, clock);
  if (!finished) co_return std::unexpected(finished.error());
  co_return json::Value(std::move(snapshot));
}

boost::asio::awaitable<Result<json::Value>> snapshot_future(std::shared_ptr<core::AppCore> core, bool full_lists,
                                                            const control::RequestContext* caller) {
  co_return co_await build_snapshot(snapshot_services(*core), full_lists, caller);
}

}  // namespace vurn::app::snapshot
