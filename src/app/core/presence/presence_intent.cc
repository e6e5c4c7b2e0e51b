/*
 * Hands a presence event with its payload to the automation store and waits for the result. An
 * error ends in the log as a fixed text without its cause, so callers need no error path.
 */
#include "app/core/presence/presence_intent.h"

#include "app/core/core_texts.h"
#include "platform/log/log.h"
#include "storage/stores/automation/queue.h"

namespace vurn::app::core {

boost::asio::awaitable<void> record_presence_intent(const storage::Database& db, std::string event,
                                                    domain::json::Value payload) {
  auto done = co_await storage::db_automation::record_automation_event(db, std::move(event), std::nullopt,
                                                                       std::move(payload));
  if (!done) platform::log(platform::LogLevel::error, kCoreLogTarget, "AUTOMATION_INTENT_FAILED; detail=redacted");
}

}  // namespace vurn::app::core
