#include "app/scheduler/retention.h"

#include <string>
#include <utility>

#include "app/scheduler/delivery_gate.h"
#include "platform/log/log.h"
#include "runtime/clock.h"
#include "storage/stores/history/retention.h"

namespace vurn::app::scheduler {
namespace {

// The database thread or the reply's owner has stopped: the service is ending.
bool database_stopped(const Error& error) { return error.is(ErrorKind::stopped); }

}  // namespace

std::int64_t retention_cutoff(std::int64_t now_ms, std::uint32_t days) {
  return now_ms - static_cast<std::int64_t>(days) * storage::kDayMs;
}

boost::asio::awaitable<Result<void>> retention_step(RetentionServices services, const RetentionTiming& timing) {
  std::uint32_t days = 0;
  {
    auto read = co_await services.settings->lock.read();
    if (!read) co_return std::unexpected(read.error());
    days = services.settings->value.retention_days;
  }
  if (days == 0) co_return Result<void>();
  const std::int64_t now = timing.now_ms ? timing.now_ms() : services.db.clock()->now_ms();
  const std::int64_t cutoff = retention_cutoff(now, days);
  if (timing.purge) co_return co_await timing.purge(services.db, cutoff, now);
  co_return co_await storage::purge_expired_history(services.db, cutoff, now);
}

boost::asio::awaitable<void> run_retention(RetentionServices services, RetentionTiming timing) {
  for (;;) {
    auto purged = co_await retention_step(services, timing);
    if (!purged && !database_stopped(purged.error())) {
      platform::log(platform::LogLevel::warn, kRetentionTarget,
                    worker_failure_line("RETENTION_FAILED", purged.error().message()));
    }
    co_await services.db.clock()->wait_until(services.db.clock()->steady_now() + timing.period);
  }
}

}  // namespace vurn::app::scheduler
