#include "service/status_icon.h"

#include <chrono>

#include "app/history/history_guard.h"
#include "app/playback/player_context.h"
#include "app/scheduler/delivery_gate.h"
#include "app/scheduler/summary.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "runtime/timer.h"
#include "storage/stores/messages/snapshot.h"

namespace vurn::service {
namespace {

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::session";
constexpr std::chrono::seconds kTrayBeat{1};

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
  facts.paused = d.paused || d.player.status == domain::model::PlayerStatus::paused;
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

namespace {

class ServiceTrayHost final : public TrayHost {
 public:
  explicit ServiceTrayHost(std::shared_ptr<ServiceContext> context) : context_(std::move(context)) {}

  void set_up(const std::string& language, const domain::model::ShortcutSettings& shortcuts) override {
    platform::discard_result("dispatch_to_host",
                             context_->dispatch_to_host([context = context_, language, shortcuts] {
                               setup_native_shell(context, language, shortcuts);
                             }));
  }
  bool icon_up() override { return context_->tray_ready.load(); }
  bool icon_may_show() override { return context_->tray_ready.load() || !context_->shell_set_up.load(); }
  void show(const platform::TrayStatus& update) override {
    platform::discard_result("dispatch_to_host",
                             context_->dispatch_to_host([context = context_, update] { apply_tray_update(*context, update); }));
  }

 private:
  std::shared_ptr<ServiceContext> context_;
};

}  // namespace

boost::asio::awaitable<void> run_status_icon_task(std::shared_ptr<app::core::AppCore> core,
                                                  std::shared_ptr<TrayHost> host) {
  // Held for its services' lifetime; the task reads only these.
  const app::playback::PlayerContext services(*core);
  const runtime::Clock& clock = services.clock();
  {
    auto settings = co_await services.settings.copy();
    const domain::model::Settings start = settings ? *settings : domain::model::Settings{};
    host->set_up(start.output_language, start.shortcuts);
  }
  std::optional<app::scheduler::QuietPasses> counted;
  std::optional<storage::JobCounts> counts;
  std::optional<TrayShown> shown;
  bool woken = true;
  while (!services.is_stopping()) {
    auto settings = co_await services.settings.copy();
    if (!settings) break;
    if (woken || !counted || !counted->hold(services.db.change_count(), clock.now_ms(), clock.steady_now())) {
      // Read before the count: a change while it runs brings a recount next time.
      const std::uint64_t changes = services.db.change_count();
      auto read = co_await storage::db_messages::job_snapshot(services.db);
      counts.reset();
      counted.reset();
      if (read) {
        counts = *read;
        counted = app::scheduler::QuietPasses{changes, read->next_expiry, clock.steady_now() + kTrayRecountAtMost};
      }
    }
    platform::TrayStatus update;
    {
      auto state = co_await services.delivery.lock();
      if (!state) break;
      update = tray_update(*settings, **state, counts ? counts->active : 0, counts ? counts->agent_pending : 0,
                           clock.now_ms(), clock.steady_now());
    }
    const bool may_show = host->icon_may_show();
    if (may_show && (!shown || shown->due(update, clock.steady_now()))) {
      // Read before the hand-over: the main thread sees the icon at least as far up.
      shown = TrayShown{update, clock.steady_now() + kTrayRecountAtMost, host->icon_up()};
      host->show(update);
    }
    if (may_show) {
      // On the shared one-second beat, so an idle second costs one wake-up.
      const auto beat = runtime::next_beat(clock.steady_now(), kTrayBeat);
      woken = co_await services.delivery.state_changed.wait_until(clock, beat);
    } else {
      // Nobody can see the line: what time alone changes in it waits for a change.
      co_await services.delivery.state_changed.wait();
      woken = true;
    }
  }
}

boost::asio::awaitable<void> run_status_icon_task(std::shared_ptr<ServiceContext> context,
                                                  std::shared_ptr<app::core::AppCore> core) {
  co_await run_status_icon_task(std::move(core), std::make_shared<ServiceTrayHost>(std::move(context)));
}

}  // namespace vurn::service
