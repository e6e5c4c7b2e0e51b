#include "app/live_sms/watcher.h"

#include <utility>

#include "app/core/refresh_activity.h"
#include "app/live_sms/pass.h"
#include "domain/json/record.h"
#include "domain/model/sms_counts.h"
#include "platform/native/popup.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::live_sms {
namespace {

namespace json = domain::json;
using domain::model::SmsCounts;
using domain::model::Source;

void set_code_copy(bool enabled) { (void)vurn_win_set_sms_code_copy(enabled ? 1 : 0); }

json::Value status_object(json::Value available, std::string_view status, std::string_view message) {
  json::Object object;
  object.insert_or_assign("available", std::move(available));
  object.insert_or_assign("status", json::Value(std::string(status)));
  object.insert_or_assign("message", json::Value(std::string(message)));
  return json::Value(std::move(object));
}

bool is_watching(const json::Value& status) {
  const json::Value* state = status.is_object() ? status.find("status") : nullptr;
  return state != nullptr && state->is_string() &&
         (state->as_string() == "watching" || state->as_string() == "needs_ai");
}

}  // namespace

std::string sms_epoch_of(const Source& source) {
  const json::Value* epoch = source.config.is_object() ? source.config.find("sms_epoch") : nullptr;
  return epoch != nullptr && epoch->is_string() ? epoch->as_string() : std::string("initial");
}

boost::asio::awaitable<void> publish_sms_status(const LiveSmsServices& services, const Source* source,
                                                json::Value status) {
  if (source && status.is_object()) {
    auto stored =
        co_await storage::db::meta_value(services.db, std::string(storage::db::kSmsCountsKeyPrefix) + source->id);
    if (stored) {
      SmsCounts counts;
      if (*stored) {
        if (auto parsed = json::from_text<SmsCounts>(**stored)) counts = std::move(*parsed);
      }
      status.set("counts", json::to_value(counts));
    }
  }
  {
    auto state = co_await services.delivery->lock();
    if (!state) co_return;
    (*state)->sms_status = std::move(status);
  }
  services.notify_changed();
}

boost::asio::awaitable<Result<void>> live_sms_step(const LiveSmsServices& services, const Source& source,
                                                   const platform::SmsPlatform& platform) {
  co_return co_await live_sms_pass(services, source, platform);
}

boost::asio::awaitable<void> live_sms_cycle(const LiveSmsServices& services, const platform::SmsPlatform& platform) {
  const std::uint64_t revision = services.refresh->generation.load();
  auto sources = co_await storage::db_sources::list_sources(services.db);
  std::optional<Source> watched;
  if (sources) {
    for (Source& source : *sources) {
      if (source.kind == domain::model::SourceKind::sms) {
        watched = std::move(source);
        break;
      }
    }
  }
  if (!watched) {
    set_code_copy(false);
    co_return;
  }
  if (watched->enabled) {
    auto passed = co_await live_sms_step(services, *watched, platform);
    if (!passed) {
      set_code_copy(false);
      json::Value failed = status_object(json::Value(false), "read_error", kSmsReadErrorText);
      co_await publish_sms_status(services, &*watched, std::move(failed));
    }
  } else {
    set_code_copy(false);
    std::optional<json::Value> current;
    if (auto state = co_await services.delivery->lock()) current = (*state)->sms_status;
    if (current && is_watching(*current)) {
      const json::Value* available = current->find("available");
      json::Value disabled =
          status_object(available != nullptr ? *available : json::Value(), "disabled", kSmsDisabledText);
      co_await publish_sms_status(services, &*watched, std::move(disabled));
    }
  }
  co_await core::record_activity(*services.delivery, *services.refresh, services.clock(), watched->id, revision,
                                 kSmsCheckedText, false);
}

boost::asio::awaitable<void> run_live_sms(LiveSmsServices services,
                                          std::shared_ptr<const platform::SmsPlatform> platform,
                                          std::chrono::steady_clock::duration period) {
  for (;;) {
    co_await live_sms_cycle(services, *platform);
    // At most one period, on the period's grid: the workers of that period wake together.
    const auto now = services.clock().steady_now();
    co_await services.refresh->mail_changed.wait_until(services.clock(), runtime::beat_by(now, now + period, period));
  }
}

boost::asio::awaitable<void> run_live_sms(LiveSmsServices services) {
  auto platform = platform::system_sms_platform();
  co_return co_await run_live_sms(std::move(services), std::move(platform), kSmsCyclePeriod);
}

}  // namespace vurn::app::live_sms
