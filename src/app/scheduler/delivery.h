#pragma once
// The delivery worker: one pass moves at most one waiting job to speech or
// a caption, after the housekeeping every pass does (due reminders, the end
// of a temporary mute, the output mute flag, a hung refresh, the backlog
// episode); then the worker sleeps until the next job is due, a wake-up
// comes (a change, the end of a playback) or a short timer runs out.
//
//   core->tasks->spawn(run_delivery(delivery_services(core)));

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/playback/action_context.h"
#include "app/scheduler/delivery_services.h"
#include "app/core/presence/presence_state.h"
#include "domain/error.h"
#include "domain/model/job.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/ready_queue.h"

namespace vurn::storage::db_briefings {
struct BacklogBuild;
}

namespace vurn::app::scheduler {

inline constexpr std::string_view kDeliveryLogTarget = "vurn_desktop_lib::app::scheduler::delivery";
inline constexpr const char* kRefreshTimedOutText = "刷新超时，后台会继续重试";
inline constexpr const char* kArrangingOffText = "未启用 AI 整理；消息已保留，不自动播报原文";
inline constexpr const char* kOtherLanguageText =
    "这条播报使用其他语言；切回原语言可继续，邮件回顾也可按当前语言重新检查范围";
inline constexpr const char* kSenderOnlyText = "此应用仅播报发件人，正文播报已停止";
inline constexpr const char* kCaptionOnlyNotice = "纯字幕模式";
inline constexpr const char* kCaptionUnavailableText = "桌面字幕暂不可用，等待重试";

// A caption is on screen and has run its time.
bool caption_finished();

// Everything beside the job itself that decides whether a waiting job is
// held: the settings, the runtime state the gate reads, the sources, the
// speech credentials' fingerprint and what the clock alone changes (the
// quiet hours, a temporary mute). Two equal bases hold the same jobs.
struct HoldBasis {
  domain::model::Settings settings;
  core::PresenceState presence;  // its idle time left out: it moves every reading
  bool stopping = false;
  bool muted = false;
  bool paused = false;
  std::optional<std::string> play_request;
  std::set<std::string> released_jobs;
  std::optional<std::string> billing_block;  // the blocked credential signature and message
  std::string fingerprint;
  bool quiet_hours = false;
  bool temporary_mute = false;
  bool backlog_pending = false;
  bool timeline_pending = false;
  std::vector<domain::model::Source> sources;

  friend bool operator==(const HoldBasis&, const HoldBasis&) = default;
};

// The delivery walk's candidates as the worker's passes read them, and
// which of them the passes left held, on one basis. A pass reads only the
// candidates that changed since the last read; a held job not changed since,
// on the same basis and not yet expired, would be held again: it is passed
// over. Owned by the delivery worker.
struct HeldJobs {
  std::optional<HoldBasis> basis;
  // The cursor of the last read of the walk; none before the first.
  std::optional<std::uint64_t> cursor;
  // Every candidate of the walk by id, as last read.
  std::map<std::string, storage::db_jobs::WalkJob> walk;
  // The candidates held (each ready when held), with the held ones'
  // expiries; the others, looked at by every pass.
  std::set<std::string> held;
  std::multimap<std::int64_t, std::string> expiries;
  std::set<std::string> open;
  // Whether the last pass left every ready candidate held.
  bool settled = false;
  // The first moment the last pass's jobs may move without a change being
  // told: a job's ready time or expiry, the end of a temporary mute or of
  // the quiet hours.
  std::optional<std::int64_t> next_moment;
  // The return briefing's build while it goes on over several passes, and
  // whether the last pass went on with it and left it unfinished.
  std::shared_ptr<storage::db_briefings::BacklogBuild> backlog_build;
  bool building = false;
  // Whether the last pass's walk was read without the queued events that a
  // pending backlog holds, which the next passes read a step at a time.
  bool reading = false;
};

// One pass: true when something was delivered or changed, so more work may
// be waiting; a storage failure's text otherwise. `held` carries what the
// passes before it held.
boost::asio::awaitable<Result<bool>> delivery_step(const DeliveryServices& services, playback::ActionContext context);
boost::asio::awaitable<Result<bool>> delivery_step(const DeliveryServices& services, playback::ActionContext context,
                                                   HeldJobs& held);

// The sleep after a pass that left nothing on the player: until the next
// due job or the end of a temporary mute, within 100 ms..5 s.
std::chrono::milliseconds delivery_wait(std::optional<std::int64_t> next_wake, std::optional<std::int64_t> muted_until,
                                        std::int64_t now_ms, bool more);

// The longest sleep while an item is on the player or a caption is shown.
inline constexpr std::chrono::milliseconds kBusyPoll{250};

// The worker; returns once the core is stopping.
boost::asio::awaitable<void> run_delivery(DeliveryServices services, playback::ActionContext context,
                                          std::chrono::milliseconds busy_poll = kBusyPoll);
// The same on this machine's session state and clock: the service's worker.
boost::asio::awaitable<void> run_delivery(DeliveryServices services);

}  // namespace vurn::app::scheduler
