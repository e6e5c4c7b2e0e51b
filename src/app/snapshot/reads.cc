/*
 * Gathers the database part of the snapshot over one connection, in a fixed sequence where later
 * reads use what earlier ones found. The credential status comes first, then onboarding, the job,
 * event and automation lists and usage, and after these the counters, agent activity and the
 * MiniMax slots. Each helper passes its first failure up at once. The top function stores that
 * failure in the result member it belongs to and stops, so a caller must check the members in the
 * order they are filled.
 */
#include "app/snapshot/reads.h"

#include <set>
#include <utility>

#include "app/core/secrets/credential_status.h"
#include "app/snapshot/sections.h"
#include "domain/json/record.h"
#include "storage/config/config_store.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/playback/last_completed.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/usage/metrics.h"

namespace vurn::app::snapshot {

namespace json = domain::json;
using storage::sqlite::Connection;

namespace {

// No records give an empty array, not null.
template <class Record>
json::Value array_of(const std::vector<Record>& records) {
  json::Array out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(json::to_value(record));
  return json::Value(std::move(out));
}

// A clock set before 1970 reads as 0, so the job queries never get a negative time.
std::int64_t now_of(const Connection& connection) {
  const std::int64_t now = connection.clock().now_ms();
  return now < 0 ? 0 : now;
}

// The original a replay stands for; the id itself when it replays none,
// is gone or cannot be read.
std::string shown_playback_job(Connection& connection, const std::string& id) {
  auto original = storage::db_playback::job_for_playback(connection, id);
  if (original && *original) return std::move(**original);
  return id;
}

// Fills `out` piece by piece; after a failure it is left half filled, and first_reads then drops
// it.
Result<void> read_onboarding(Connection& connection, const SnapshotAsk& ask, Onboarding& out) {
  const storage::Environment* env = ask.environment.get();
  auto sources = storage::db_sources::load_sources(connection);
  if (!sources) return std::unexpected(sources.error());
  out.sources = std::move(*sources);
  auto source_values = completed_sources(connection, env, out.sources);
  if (!source_values) return std::unexpected(source_values.error());
  out.source_values = std::move(*source_values);
  // The check was made before this job, and its error is reported only here, so a failure to read
  // the sources takes precedence.
  if (!ask.voice_test) return std::unexpected(ask.voice_test.error());
  if (*ask.voice_test) {
    auto voice_tested = integrations::speech::voice_test_record_matches(connection, **ask.voice_test);
    if (!voice_tested) return std::unexpected(voice_tested.error());
    out.voice_tested = *voice_tested;
  }
  auto tested_mail = mail_tested(connection, env, out.sources);
  if (!tested_mail) return std::unexpected(tested_mail.error());
  out.mail_tested = std::move(*tested_mail);
  auto sample_job = storage::db::read_meta(connection, "sample_job_id");
  if (!sample_job) return std::unexpected(sample_job.error());
  out.sample_job = std::move(*sample_job);
  auto sample_completed = storage::db::read_meta(connection, "sample_completed");
  if (!sample_completed) return std::unexpected(sample_completed.error());
  // Only the exact text "true" counts; an absent value or other text gives false.
  out.sample_completed = *sample_completed && **sample_completed == "true";
  return {};
}

// Every visible job and event.
Result<JobLists> all_jobs(Connection& connection) {
  auto visible = storage::db_messages::snapshot_visible_jobs_body(connection, now_of(connection));
  if (!visible) return std::unexpected(visible.error());
  auto all_events = storage::db_jobs::snapshot_events_body(connection);
  if (!all_events) return std::unexpected(all_events.error());
  return JobLists{array_of(*visible), array_of(*all_events)};
}

// The paged snapshot lists only the sample job, the one playing and the one
// a replay of the last heard message replays, with their events: none of a
// job that yields no row.
Result<JobLists> shown_jobs(Connection& connection, const FirstReads& first,
                            const std::optional<std::string>& playing) {
  // The set drops duplicates: a sample job "a", last completed "a" and playing "b" ask for "a" and
  // "b" once each.
  std::set<std::string> ids;
  if (first.onboarding.sample_job) ids.insert(*first.onboarding.sample_job);
  if (first.last_completed) ids.insert(*first.last_completed);
  if (playing) ids.insert(*playing);
  std::vector<std::string> wanted(ids.begin(), ids.end());
  auto rows = storage::db_messages::snapshot_message_rows_body(connection, wanted, now_of(connection));
  if (!rows) return std::unexpected(rows.error());
  // The ids are copied out before the rows are moved below. Asking by the rows returned, not by
  // `wanted`, leaves out events of a job without a row.
  std::vector<std::string> listed;
  for (const json::Value& row : *rows) {
    if (const json::Value* id = row.find("id"); id && id->is_string()) listed.push_back(id->as_string());
  }
  json::Value jobs(std::move(*rows));
  auto listed_events = storage::db_messages::events_of_jobs_body(connection, listed);
  if (!listed_events) return std::unexpected(listed_events.error());
  return JobLists{std::move(jobs), array_of(*listed_events)};
}

// Only the runs depend on the mode; the rules are listed in full either way.
Result<AutomationLists> automation_lists(Connection& connection, bool full_lists) {
  auto runs = full_lists ? storage::db_automation::recent_automation_runs_body(connection)
                         : storage::db_automation::latest_automation_run_body(connection);
  if (!runs) return std::unexpected(runs.error());
  auto rules = storage::db_automation::read_automations(connection);
  if (!rules) return std::unexpected(rules.error());
  return AutomationLists{array_of(*runs), array_of(*rules)};
}

Result<void> read_lists_and_usage(Connection& connection, const SnapshotAsk& ask,
                                  const std::optional<std::string>& playing, FirstReads& out) {
  auto last = storage::db_playback::last_completed_job(connection);
  if (!last) return std::unexpected(last.error());
  // Must be set before the lists are read: shown_jobs takes this id, and the sample job's, from
  // `out`.
  if (*last) out.last_completed = (*last)->id;
  auto lists = ask.full_lists ? all_jobs(connection) : shown_jobs(connection, out, playing);
  if (!lists) return std::unexpected(lists.error());
  out.lists = std::move(*lists);
  auto automations = automation_lists(connection, ask.full_lists);
  if (!automations) return std::unexpected(automations.error());
  out.automations = std::move(*automations);
  // Usage is reckoned from the time given in `ask`, not from the connection's clock as the job
  // lists are.
  auto usage = storage::db_usage::usage_last_7_days_body(connection, ask.usage_now);
  if (!usage) return std::unexpected(usage.error());
  out.usage = std::move(*usage);
  return {};
}

// Without a return window the summary stays null, which differs from a window with no activity,
// whose counts are 0.
Result<AgentActivity> agent_activity(Connection& connection, const SnapshotAsk& ask) {
  auto agents = storage::db_agents::list_agent_activity_body(connection);
  if (!agents) return std::unexpected(agents.error());
  AgentActivity out{std::move(*agents), json::Value()};
  if (const auto& window = ask.return_window) {
    auto counts = storage::db_agents::agent_activity_counts_body(connection, window->first, window->second);
    if (!counts) return std::unexpected(counts.error());
    // The pair holds the total first and the pending count second: {5, 2} gives total 5 and
    // pending 2. The window's end is reported as `returned_at`.
    out.return_summary = json::Value(json::Object{{"pending", json::Value(counts->second)},
                                                  {"returned_at", json::Value(window->second)},
                                                  {"total", json::Value(counts->first)}});
  }
  return out;
}

// The credentials and every part read before the counters.
Result<FirstReads> first_reads(Connection& connection, const SnapshotAsk& ask,
                               const std::optional<std::string>& playing, bool& mail_changed) {
  core::CredentialRead credentials = core::read_credential_states(connection, *ask.store, ask.speech);
  // Handed out before the failure test, so the caller learns of a changed mail binding even when
  // the credentials or a later read fail.
  mail_changed = credentials.mail_changed;
  if (!credentials.states) return std::unexpected(credentials.states.error());
  FirstReads out;
  // The status is kept with onboarding because read_snapshot needs it again for the MiniMax slots.
  out.onboarding.status = std::move(*credentials.states);
  if (auto read = read_onboarding(connection, ask, out.onboarding); !read) return std::unexpected(read.error());
  if (auto read = read_lists_and_usage(connection, ask, playing, out); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace

// Members after the one that failed keep their initial values, which say nothing about the data.
SnapshotReads read_snapshot(Connection& connection, const SnapshotAsk& ask) {
  SnapshotReads out;
  // Resolved first, so that while a replay plays the paged list carries the row of the original
  // job.
  if (ask.playing) out.shown_playing = shown_playback_job(connection, *ask.playing);
  out.first = first_reads(connection, ask, out.shown_playing, out.mail_changed);
  if (!out.first) return out;
  // With no cache the counters are skipped and the reads go on. With one, only the first step is
  // taken here.
  if (ask.counts_cache) {
    out.counts = storage::db_messages::first_job_snapshot_step(connection, *ask.counts_cache);
    if (!out.counts) return out;
  }
  out.agents = agent_activity(connection, ask);
  if (!out.agents) return out;
  // Comes last, as it needs the status from `first`; its own failure stays in the member, and
  // everything read before it remains usable.
  out.minimax_credentials = minimax_credentials(connection, out.first->onboarding.status, ask.site_tests);
  return out;
}

}  // namespace vurn::app::snapshot
