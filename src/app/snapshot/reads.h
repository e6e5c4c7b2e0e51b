#pragma once
// What the snapshot reads of the database, in one database job: the
// credential states, the sources and what the first run has done, the last
// heard message, the listed jobs and their events, the automations, usage,
// the counters' first step, the agents' activity and the voice tests of the
// MiniMax sites, in the order the snapshot shows their failures. The job
// stops at the first failure; the parts after the counters keep their own
// answers, which count only once the counters are read (a later step may
// fail first).
//
//   SnapshotAsk ask = ...;                       // on the caller's thread
//   auto body = [ask](sqlite::Connection& c) -> Result<SnapshotReads> { return read_snapshot(c, ask); };

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"
#include "domain/model/usage.h"
#include "app/snapshot/credentials.h"
#include "integrations/speech/speech_credentials.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/database/snapshot_cache.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/agents/activity_reads.h"

namespace vurn::app::snapshot {

// Everything the job needs, made on the snapshot's thread.
struct SnapshotAsk {
  std::shared_ptr<storage::ConfigStore> store;
  std::shared_ptr<storage::Environment> environment;
  domain::model::SpeechSettings speech;
  bool full_lists = false;
  std::optional<std::string> playing;  // the job the player plays
  std::int64_t usage_now = 0;
  // The absence whose activity the return summary counts, when it may show.
  std::optional<std::pair<std::int64_t, std::int64_t>> return_window;
  Result<std::optional<integrations::speech::VoiceTestCheck>> voice_test = std::nullopt;
  std::vector<SiteVoiceTest> site_tests;  // sites "cn", "global", "original"
  storage::SnapshotCache* counts_cache = nullptr;  // null: no counters (the full lists)
};

// Credentials, sources and what the first run has done.
struct Onboarding {
  domain::json::Value status;  // the credential states
  std::vector<domain::model::Source> sources;
  domain::json::Array source_values;
  bool voice_tested = false;
  domain::json::Value mail_tested;
  std::optional<std::string> sample_job;
  bool sample_completed = false;
};

struct JobLists {
  domain::json::Value jobs;
  domain::json::Value events;
};

struct AutomationLists {
  domain::json::Value runs;
  domain::json::Value rules;
};

struct AgentActivity {
  storage::db_agents::AgentActivityList list;
  domain::json::Value return_summary;  // null unless the user came back lately
};

// The parts before the counters, read together.
struct FirstReads {
  Onboarding onboarding;
  std::optional<std::string> last_completed;  // the job a replay of the last heard message replays
  JobLists lists;
  AutomationLists automations;
  domain::model::UsageSummary usage;
};

struct SnapshotReads {
  bool mail_changed = false;  // the credential read found a changed mail binding
  Result<FirstReads> first = fail("");
  Result<std::optional<storage::JobCounts>> counts = std::nullopt;  // none: more steps are left
  Result<AgentActivity> agents = fail("");
  Result<domain::json::Value> minimax_credentials = fail("");
  std::optional<std::string> shown_playing;  // the original the playing job replays, or itself
};

// The job's body.
SnapshotReads read_snapshot(storage::sqlite::Connection& connection, const SnapshotAsk& ask);

}  // namespace vurn::app::snapshot
