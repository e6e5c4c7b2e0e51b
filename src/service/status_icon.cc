#include "service/status_icon.h"

#include <chrono>

#include "app/history/history_guard.h"
#include "app/scheduler/delivery_gate.h"
#include "app/scheduler/summary.h"
#include "platform/discarded_result.h"
#include "platform/log.h"
#include "platform/wall_clock.h"
#include "runtime/timer.h"
#include "storage/stores/messages/snapshot.h"

namespace vurn::service {
namespace {

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::session";

}  // namespace

std::pair<std::string, std::uint64_t> tray_status_line(const TrayFacts& f) {
  const bool en = f.language == "en";
  std::string line;
  if (f.temporarily_muted) {
    line = en ? "Temporarily muted" : "状态：临时静音中";
  } else if (f.muted) {
    line = en ? "Muted" : "状态：已静音";
  } else if (f.idle && !f.paused) {
    if (f.held) {
      line = en ? "Holding speech" : "状态：" + *f.held;
    } else if (f.pending > 0) {
      const std::string count = std::to_string(f.pending);
      line = en ? "Ready · " + count + " pending" : "状态：在场 · " + count + " 条待播";
    } else {
      line = en ? "Ready" : "状态：在场";
    }
  } else if (f.paused) {
    line = en ? "Paused" : "状态：已暂停";
  } else {
    line = en ? "Speaking" : "状态：播报中";
  }
  std::uint64_t review = 0;
  if (f.history_unlocked && f.review > 0) {
    review = f.review;
    line += " · " + std::to_string(review) + (en ? " to review" : " 条待确认");
  }
  return {std::move(line), review};
}

platform::TrayStatus tray_update(const domain::model::Settings& settings, const app::core::DeliveryState& d,
                                 std::uint64_t pending, std::uint64_t review, std::int64_t now_ms,
                                 std::chrono::steady_clock::time_point now) {
  TrayFacts facts;
  facts.language = settings.output_language;
  facts.pending = pending;
  facts.review = review;
  facts.temporarily_muted = settings.muted_until && now_ms < *settings.muted_until;
  facts.muted = d.muted || settings.muted || facts.temporarily_muted;
  facts.idle = !d.player.job_id.has_value();
  facts.paused = d.paused || d.player.status == "paused";
  facts.held = app::scheduler::delivery_block_reason(settings, d, false, app::scheduler::GateTime::at(now_ms));
  facts.history_unlocked = !app::history::is_history_locked(d.history_lock, nullptr, now);
  auto [line, shown_review] = tray_status_line(facts);
  // A caption on screen, or one held by the pause, is the item that pause
  // and skip act on as much as the player's.
  const bool active = !facts.idle || d.caption_job.has_value() || d.paused_job.has_value();
  return platform::TrayStatus{facts.language, std::move(line), facts.pending, shown_review,
                              active, facts.paused, facts.muted};
}

bool TrayShown::due(const platform::TrayStatus& update, std::chrono::steady_clock::time_point now) const {
  return update != status || (!icon_was_up && now >= show_again_by);
}

void apply_tray_update(ServiceContext& context, const platform::TrayStatus& update) {
  if (!context.tray_ready.load()) return;
  if (!platform::update_tray(update)) {
    platform::log(platform::LogLevel::warn, kSessionTarget, "TRAY_UPDATE_FAILED; detail=redacted");
  }
}

boost::asio::awaitable<void> run_status_icon_task(std::shared_ptr<ServiceContext> context,
                                                  std::shared_ptr<app::core::AppCore> core) {
  {
    auto settings = co_await core->settings_copy();
    const domain::model::Settings start = settings ? *settings : domain::model::Settings{};
    platform::discard_result("dispatch_to_host", context->dispatch_to_host([context, language = start.output_language,
                                                                            shortcuts = start.shortcuts] {
      setup_native_shell(context, language, shortcuts);
    }));
  }
  std::optional<app::scheduler::QuietPasses> counted;
  std::optional<storage::JobCounts> counts;
  std::optional<TrayShown> shown;
  bool woken = true;
  while (!core->is_stopping()) {
    auto settings = co_await core->settings_copy();
    if (!settings) break;
    if (woken || !counted ||
        !counted->hold(core->db.change_count(), platform::unix_now_ms(), std::chrono::steady_clock::now())) {
      // Read before the count: a change while it runs brings a recount next time.
      const std::uint64_t changes = core->db.change_count();
      auto read = co_await storage::db_messages::job_snapshot(core->db);
      counts.reset();
      counted.reset();
      if (read) {
        counts = *read;
        counted = app::scheduler::QuietPasses{changes, read->next_expiry,
                                              std::chrono::steady_clock::now() + kTrayRecountAtMost};
      }
    }
    platform::TrayStatus update;
    {
      auto state = co_await core->delivery.lock();
      if (!state) break;
      update = tray_update(*settings, **state, counts ? counts->active : 0, counts ? counts->agent_pending : 0,
                           platform::unix_now_ms(), std::chrono::steady_clock::now());
    }
    if (!shown || shown->due(update, std::chrono::steady_clock::now())) {
      // Read before the hand-over: the main thread sees the icon at least as far up.
      shown = TrayShown{update, std::chrono::steady_clock::now() + kTrayRecountAtMost, context->tray_ready.load()};
      platform::discard_result("dispatch_to_host",
                               context->dispatch_to_host([context, update] { apply_tray_update(*context, update); }));
    }
    // On the shared one-second beat, so an idle second costs one wake-up.
    woken = co_await core->state_changed.wait_until(runtime::next_beat(std::chrono::steady_clock::now(), std::chrono::seconds(1)));
  }
}

}  // namespace vurn::service
