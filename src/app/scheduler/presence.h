#pragma once
// The presence scheduler: about once a second it reads whether the session
// is locked and how long keyboard and mouse have been idle, keeps the
// presence record of DeliveryState, stops speech when the user leaves or the
// session locks, and records the user's return. The delivery worker and the
// gate only read what it writes. While nothing it decides depends on the
// passing of time but the idle time reaching its limit (or input ending an
// absence), it sleeps on the X server's idle alarm instead of reading every
// second.
//
//   core->tasks->spawn(run_presence_scheduler(services, readings));

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/delivery/delivery_state.h"
#include "app/core/host_hooks.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "app/playback/player_context.h"
#include "app/scheduler/delivery_gate.h"
#include "app/tasks/task_registry.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"
#include "runtime/clock.h"
#include "runtime/notify.h"
#include "storage/database/database.h"

namespace vurn::platform::face {
class OwnerIdentity;
}

namespace vurn::app::scheduler {

inline constexpr const char* kInputReason = "最近有键鼠活动";
inline constexpr const char* kCameraReason = "摄像头确认你仍在电脑前";
inline constexpr const char* kCheckingReason = "键鼠已空闲，正在检查是否仍在场";
inline constexpr const char* kAwayReason = "键鼠已空闲，等待你回来";
inline constexpr const char* kWaitForReturnReason = "等待你回来后继续播报";
// No idle time: the user counts as present while the session is unlocked.
inline constexpr const char* kNoDisplayIdleReason = "没有桌面显示，读不到键鼠空闲时间；屏幕未锁定即视为在场";
inline constexpr const char* kNoIdleReason = "此桌面不提供键鼠空闲时间；屏幕未锁定即视为在场";
// A reader that answered stopped answering: the last decision stands.
inline constexpr const char* kIdleStalledReason = "暂时读不到桌面的键鼠空闲时间，保持上次的判断";

// The automatic camera check of the core (core::verify_presence_with_camera).
using PresenceCheck = std::function<boost::asio::awaitable<Result<domain::json::Value>>()>;

// The core's services the scheduler uses. Each pointer shares the core's
// ownership (an aliasing pointer), so the worker keeps the core alive, and
// with it the services `player` refers to.
struct PresenceServices {
  storage::Database db;  // its clock is the core's
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;  // the presence record and its wake-up
  std::shared_ptr<core::RefreshService> refresh;    // its wake-up
  std::shared_ptr<tasks::TaskRegistry> tasks;       // the camera checks' tasks
  std::shared_ptr<const std::atomic<bool>> stopping;
  playback::PlayerContext player;  // stopped when the user leaves
  PresenceCheck verify_presence;   // run as a task when a check is due

  const runtime::Clock& clock() const { return *db.clock(); }
};

// The camera permission and the two access flags.
struct CameraAccess {
  std::string status;  // "authorized", "denied", "unavailable", "unknown"
  bool accessibility = true;
  bool input_monitoring = true;
};

// The camera worker's permission state; a device change since the last
// read resets "unavailable" so a newly plugged camera is tried again.
CameraAccess camera_access_status();

// What one tick reads of the machine; tests give their own.
class PresenceReadings {
 public:
  virtual ~PresenceReadings() = default;
  virtual domain::json::Value system_state() = 0;
  // 1 built-in speaker, 0 external, 2 unknown or missing.
  virtual int output_device_kind(std::string_view device) = 0;
  virtual bool output_device_exists(std::string_view device) = 0;
  // The number of stored owner templates (0 without a profile), or why it
  // could not be read.
  virtual Result<std::uint64_t> owner_templates() = 0;
  virtual bool preview_lease_held() = 0;
  virtual void set_sms_code_copy(bool enabled) = 0;
  // Which reader gave the last system_state()'s idle time (0: none, or it
  // does not say): another one's first idle time may count from its own
  // start rather than from an input.
  virtual std::uint64_t idle_reader() { return 0; }
  // Whether system_state() now says what the session is; right after start
  // it may not have been learnt yet (the reading then says locked).
  virtual bool session_known() { return true; }
  // Arms a wake for the idle time crossing `threshold_ms`, the user being
  // idle `idle_ms` now; false when the machine cannot tell (the worker then
  // reads every second).
  virtual bool arm_idle_alarm(std::uint64_t /*threshold_ms*/, std::uint64_t /*idle_ms*/) { return false; }
  // Returns once the armed alarm fired or another part of the reading may
  // have changed.
  virtual boost::asio::awaitable<void> system_changed();
  // Asks the desktop's idle reader anew and returns once it answered or
  // gave up, waiting on `clock`; nothing is asked while the session is
  // unavailable.
  virtual boost::asio::awaitable<void> refresh_idle(const runtime::Clock& clock);
  // Whether changes_announced() returns on every change of the session,
  // of the idle reader's presence and of the alarm: the worker then waits on
  // it where a tick would only read the same again (locked, no reader).
  virtual bool announces_changes() const { return false; }
  virtual boost::asio::awaitable<void> changes_announced();
};

// This machine: the native system state, PulseAudio's devices, the core's
// owner profile, and the host's preview lease.
class NativePresenceReadings final : public PresenceReadings {
 public:
  // Takes over the process's idle-alarm and sound-server change callbacks.
  explicit NativePresenceReadings(std::shared_ptr<core::HostHooks> host = {},
                                  std::shared_ptr<platform::face::OwnerIdentity> identity = {});
  domain::json::Value system_state() override;
  int output_device_kind(std::string_view device) override;
  bool output_device_exists(std::string_view device) override;
  Result<std::uint64_t> owner_templates() override;
  bool preview_lease_held() override { return host_ && host_->preview_lease_held(); }
  void set_sms_code_copy(bool enabled) override;
  std::uint64_t idle_reader() override { return idle_reader_; }
  bool session_known() override;
  bool arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms) override;
  boost::asio::awaitable<void> system_changed() override;
  boost::asio::awaitable<void> refresh_idle(const runtime::Clock& clock) override;
  bool announces_changes() const override { return true; }
  boost::asio::awaitable<void> changes_announced() override;

 private:
  std::shared_ptr<core::HostHooks> host_;
  std::shared_ptr<platform::face::OwnerIdentity> identity_;
  // Poked from other threads: an alarm event left unread, a sound change,
  // the session's change, the idle monitor's owner.
  std::shared_ptr<runtime::Notify> poked_;
  // Poked when a question to the idle monitor ended.
  std::shared_ptr<runtime::Notify> settled_;
  std::uint64_t idle_reader_ = 0;
};

// True when the job could be delivered or summarised now if only the user
// were present.
bool job_waits_for_presence(const domain::model::Settings& settings, const core::DeliveryState& delivery,
                            const domain::model::Job& job, std::int64_t now_ms, bool summary_ready,
                            bool speech_ready);

bool camera_check_due(const domain::model::Settings& settings, const core::DeliveryState& delivery,
                      core::Instant now);

// State kept from one tick to the next.
struct PresenceWorker {
  double previous_idle = std::numeric_limits<double>::infinity();
  // Read only once previous_idle is finite, i.e. after the first tick.
  core::Instant previous_sample{};
  // The idle reader stalled and the lock changed since: the kept decision
  // ended; until a reader answers the unlocked session counts as present.
  bool stall_released = false;
  // The reader of the last idle time read (0 none yet).
  std::uint64_t reader = 0;
  // Set while the user counts as away although the idle time is below the
  // limit: another reader answered while the user was away, and its idle
  // time counts from its own start. Its first idle time (ms), for the alarm
  // on the next input; cleared by input after it, the limit or the lock.
  std::optional<std::uint64_t> unproven_idle_ms = std::nullopt;
};

// Everything one tick read before it takes the delivery mutex.
struct PresenceInputs {
  domain::model::Settings settings;
  CameraAccess camera;
  domain::json::Value system;
  std::uint64_t idle_reader = 0;  // PresenceReadings::idle_reader()
  Result<std::uint64_t> owner = std::uint64_t{0};
  std::vector<domain::model::Job> jobs;
  bool preview_lease = false;
  bool summary_ready = false;
  bool speech_ready = false;
  int device_kind = 2;
  bool device_exists = true;
  core::Instant now{};
  std::int64_t now_ms = 0;
};

struct PresenceOutcome {
  bool locked = false;        // the session is locked now
  bool newly_locked = false;  // and was not at the start of the tick
  bool returned = false;
  bool went_away = false;
  bool changed = false;
  bool check_due = false;
  bool verification_cancelled = false;  // an automatic check was no longer wanted
  // Unlocked, present by input or away by idleness, and nothing waits on a
  // clock (no camera assistance, check, verification or preview): until the
  // idle time crosses `idle_limit_ms` the next tick can only differ after a
  // wake. `idle_ms` is this tick's idle time. While a new reader's first
  // reading holds the user away both are that reading's idle time: the
  // alarm then waits for the next input.
  bool steady = false;
  // Unlocked without an idle time, and nothing waits on a clock: only a
  // reader's arrival, the session or a wake can change the next tick.
  bool reader_missing = false;
  std::uint64_t idle_ms = 0;
  std::uint64_t idle_limit_ms = 0;
};

// The idle time of a reading: a value that is no finite, non-negative
// number is +infinity.
double state_idle_seconds(const domain::json::Value& system);
// Why a reading has no idle time: the reason the presence then gives, or
// null when the idle time was read (or the reading does not say).
const char* idle_unknown_reason(const domain::json::Value& system);

// The tick's decisions under the delivery mutex: input activity, the
// system and device fields, the owner profile, the waiting job and
// automatic check, the presence decision, return and departure.
PresenceOutcome apply_presence_tick(core::DeliveryState& delivery, PresenceWorker& worker,
                                    const PresenceInputs& inputs);

// One tick on the core's services; the caller waits between ticks.
boost::asio::awaitable<PresenceOutcome> presence_tick(const PresenceServices& services, PresenceWorker& worker,
                                                      PresenceReadings& readings);

// How long the worker waits at its start for the session to be learnt, and
// how often it looks; presence stays "unknown" meanwhile.
inline constexpr std::chrono::seconds kSessionKnownWait{10};
inline constexpr std::chrono::milliseconds kSessionKnownPoll{20};
// How long the worker waits at most for the idle monitor's answer.
inline constexpr std::chrono::seconds kIdleAnswerWait{3};
// How long a steady worker sleeps at most on the idle alarm (it wakes on the
// workers' grid by then): what no wake announces (the owner profile, the
// camera permission) is read again then.
inline constexpr std::chrono::seconds kSteadyRecheck{10};

// The worker body; ends when the core's task registry aborts it.
boost::asio::awaitable<void> run_presence_scheduler(PresenceServices services,
                                                    std::shared_ptr<PresenceReadings> readings);
// The same on this machine's readings (NativePresenceReadings, made as the
// worker starts): the service's worker.
boost::asio::awaitable<void> run_presence_scheduler(PresenceServices services, std::shared_ptr<core::HostHooks> host,
                                                    std::shared_ptr<platform::face::OwnerIdentity> identity);

}  // namespace vurn::app::scheduler
