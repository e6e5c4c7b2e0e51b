/*
 * Queues the automation dispatches of one presence event under a fresh random id, inside a single
 * database transaction. The work is a closure that owns the id, event and payload and runs through
 * the core's database.
 */
#include "app/core/presence_intent.h"

#include "platform/log.h"
#include "platform/random_uuid.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"

namespace vurn::app::core {

boost::asio::awaitable<void> record_presence_intent(AppCore& core, std::string event, domain::json::Value payload) {
  auto id = platform::random_uuid_v4();
  // Starts as an error, so a missing id reaches the same log line as a database failure.
  Result<void> done = fail("no event id");
  if (id) {
    auto body = [event_id = *id, event = std::move(event),
                 payload = std::move(payload)](storage::sqlite::Connection& c) -> Result<void> {
      auto tx = storage::sqlite::Transaction::begin(c);
      if (!tx) return std::unexpected(tx.error());
      if (auto queued = storage::db_automation::enqueue_automation_dispatches(c, event_id, event, std::nullopt,
                                                                              payload);
          !queued) {
        // Leaves before the commit, so a failed enqueue is not committed.
        return queued;
      }
      return tx->commit();
    };
    done = co_await core.db.call(std::move(body));
  }
  if (!done) platform::log(platform::LogLevel::error, kCoreLogTarget, "AUTOMATION_INTENT_FAILED; detail=redacted");
}

}  // namespace vurn::app::core
