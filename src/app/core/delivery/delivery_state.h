#pragma once
// DeliveryState: the service's volatile runtime record (presence, camera
// verification, player, delivery requests, history lock, refresh round and
// component statuses). Never stored; rebuilt with defaults at every start.
// DeliveryService holds it behind the delivery mutex: every member is read and
// changed with that mutex held, and none of the operations here awaits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/delivery/history_lock.h"
#include "app/core/presence/presence_state.h"
#include "app/playback/audio_worker.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/player_state.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

using Instant = std::chrono::steady_clock::time_point;

// "Continue" flag of one camera verification; cleared to cancel it.
using VerificationToken = std::shared_ptr<std::atomic<bool>>;

inline constexpr const char* kVerificationBusyText = "摄像头正在核验，请稍后";
inline constexpr const char* kAutomaticCheckNotWantedText = "自动摄像头检查当前无需运行";

// One refresh round of the check-and-speak action.
struct RefreshRound {
  std::string id;
  std::optional<Instant> started_at;
  std::set<std::string> pending;
  std::map<std::string, std::string> results;
  std::set<std::string> flagged;
  bool running = false;
  std::optional<std::int64_t> completed_at;
};

// A speech credential that the provider refused for billing, and why.
struct BillingBlock {
  std::string credential_signature;
  std::string message;
};

// The speech part the delivery pass started: the job's speech key and the
// index of the part; taken when the part ends.
struct ActiveRun {
  std::string speech_key;
  std::uint64_t part_index = 0;
};

struct DeliveryState {
  // The state made by DeliveryState::new.
  DeliveryState();

  // Presence
  PresenceState presence;
  std::string presence_basis;  // "system_lock", "input", "camera", "idle", "unlocked"
  std::optional<std::int64_t> away_since;
  std::optional<std::int64_t> last_absence_start;
  std::int64_t returned_at = 0;
  std::optional<std::int64_t> long_absence_return;
  std::uint64_t input_activity_count = 0;
  bool camera_preview_starting = false;
  bool camera_preview_active = false;
  bool preview_lease_held = false;
  bool desktop_in_front = false;  // a desktop window is visible, focused and not minimized
  bool job_waiting_for_presence = false;

  // Camera verification
  std::uint64_t verification_generation = 0;
  VerificationToken verification_token;
  bool verifying = false;
  bool verification_automatic = false;
  bool camera_check_wanted = false;
  std::optional<Instant> last_verified_instant;
  bool last_verification_ok = false;
  std::optional<Instant> last_check_instant;

  // Runtime flags
  bool stopping = false;
  bool muted = false;
  bool paused = false;
  bool check_requested = false;

  // Delivery requests
  std::optional<std::string> play_request;
  std::set<std::string> released_jobs;
  std::optional<BillingBlock> tts_billing_blocked;
  std::optional<std::string> caption_job;
  std::optional<std::string> paused_job;
  std::optional<ActiveRun> active_run;
  std::optional<bool> delivery_open;  // unknown until the first delivery pass

  std::optional<playback::PlaybackStatus> last_output;

  // Playback: what the player operations and the delivery worker share
  domain::model::PlayerState player;
  std::optional<std::pair<std::string, std::string>> time_picker;  // job id and token of the open picker
  std::uint64_t generation = 0;  // raised whenever the current item is dropped

  HistoryLock history_lock;
  RefreshRound refresh;

  // Source and component statuses
  domain::json::Value sms_status;
  domain::json::Value notification_status;
  // The native problem map: component ("tray", "shortcuts", "action") to its message.
  std::map<std::string, std::string> unavailable_components;
  bool api_running = false;
  std::optional<domain::model::ServerSettings> api_bound;
  std::optional<std::string> api_error;
  std::optional<std::string> shortcut_error;
  std::map<std::string, std::string> source_status;

  std::uint64_t state_revision = 0;

  // Enters a presence state: an absent one starts the absence; every state
  // drops the identity confirmation and the pending delivery requests.
  void set_presence(domain::model::UserPresence state, std::string_view reason, std::int64_t now_ms);
  bool is_muted(const domain::model::Settings& settings, std::int64_t now_ms) const;
  // Drops the play request when it names this job.
  void clear_notice_if(std::string_view job_id);
  // Lifts the speech billing block when it was set for this credential
  // signature; whether it did.
  bool clear_tts_billing_block(std::string_view credential_signature);
  // A new verification's generation and its token.
  Result<std::pair<std::uint64_t, VerificationToken>> begin_verification(bool automatic);
  // Cancels an automatic verification only; true when one was cancelled.
  bool cancel_verification();
  void relock_history();
  // The user is back: the absence ends now; one of more than an hour
  // (3,600,000 ms exactly does not count) sets the long-absence marker.
  void mark_returned(std::int64_t now_ms);
  // Takes the verification token out and clears its flag.
  void drop_verification_token();
};

}  // namespace vurn::app::core
