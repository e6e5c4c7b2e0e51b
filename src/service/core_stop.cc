#include "service/core_stop.h"

#include "app/playback/audio_worker.h"
#include "control/deadline.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/mail_setup/owned_credentials.h"

namespace vurn::service {

boost::asio::awaitable<void> CoreStop::begin_stop() {
  if (parts_.begin_stop) co_await parts_.begin_stop();
}

boost::asio::awaitable<bool> CoreStop::wait_tasks(std::chrono::steady_clock::time_point deadline) {
  if (!parts_.tasks) co_return true;
  auto tasks = parts_.tasks;
  const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  co_return co_await control::within(left, tasks->wait_idle());
}

boost::asio::awaitable<void> CoreStop::final_fence() {
  if (!parts_.db) co_return;
  // An empty job: the job frame checks and advances the fence on leaving it.
  auto body = [](storage::sqlite::Connection&) -> Result<void> { return {}; };
  storage::discard_result("final_fence", co_await parts_.db->call(std::move(body)));
}

boost::asio::awaitable<Result<void>> CoreStop::collect_mail_credentials() {
  if (!parts_.db) co_return Result<void>{};
  auto collected = co_await storage::db_mail_setup::collect_unused_mail_credentials(*parts_.db);
  if (!collected) co_return std::unexpected(collected.error());
  co_return Result<void>{};
}

void CoreStop::cancel_playback() {
  if (parts_.audio) parts_.audio->interrupt();
}

std::optional<storage::Database> CoreStop::take_database() {
  std::optional<storage::Database> db = std::move(parts_.db);
  parts_ = CoreStopParts{};
  return db;
}

}  // namespace vurn::service
