/*
 * Runs one collection round over the owned mail credentials and leaves a callback for each one
 * still in use. When such a credential is freed, the callback spawns the same coroutine as a new
 * task, so rounds repeat until none is reported in use or the core is stopping.
 */
#include "app/core/secrets/credential_cleanup.h"

#include <string>
#include <utility>

#include "platform/log/log.h"
#include "storage/config/credential_usage.h"
#include "storage/stores/mail_setup/owned_credentials.h"

namespace vurn::app::core {

boost::asio::awaitable<void> collect_released_mail_credentials(CredentialCleanupServices services, std::string target,
                                                               std::string pending_line) {
  auto round = co_await storage::db_mail_setup::collect_unused_mail_credentials_round(*services.db);
  if (!round) {
    platform::log(platform::LogLevel::warn, target, pending_line);
    co_return;
  }
  // Held weakly while waiting: a credential let go after the core has gone
  // starts nothing.
  std::weak_ptr<const storage::Database> weak_db = services.db;
  std::weak_ptr<const std::atomic<bool>> weak_stopping = services.stopping;
  std::weak_ptr<tasks::TaskRegistry> weak_tasks = services.tasks;
  for (const std::string& variable : round->in_use) {
    // Target and line are captured as copies, because the callback can run long after this
    // coroutine has ended.
    auto again = [weak_db, weak_stopping, weak_tasks, target, pending_line] {
      auto db = weak_db.lock();
      auto stopping = weak_stopping.lock();
      auto tasks = weak_tasks.lock();
      if (!db || !stopping || !tasks || stopping->load()) return;
      tasks->spawn(collect_released_mail_credentials({db, stopping, tasks}, target, pending_line));
    };
    // A refused registration is only logged, and the loop goes on with the next variable.
    if (!storage::credential_usage_registry()->when_free(variable, std::move(again))) {
      platform::log(platform::LogLevel::warn, target, pending_line);
    }
  }
}

}  // namespace vurn::app::core
