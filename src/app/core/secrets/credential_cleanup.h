#pragma once
// The clean-up of mail passwords after a change that may have let one go (a
// mail account saved, a draft discarded, a source deleted): every owned
// credential is taken up once, and one that stayed only because a mail
// operation used it at the time is taken up again when the last user lets
// go of it, until nothing is left that may be removed or the core stops.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "app/tasks/task_registry.h"
#include "storage/database/database.h"

namespace vurn::app::core {

class AppCore;

// The core's services a clean-up round uses. `db` and `stopping` share the
// core's ownership (aliasing pointers): a round keeps the core alive, a
// round that waits for a credential to be let go does not.
struct CredentialCleanupServices {
  // The core's own services; implicit, so that the core converts where the
  // services are asked for (made beside the core, in app_core.cc).
  CredentialCleanupServices(const std::shared_ptr<AppCore>& core);  // NOLINT: implicit
  CredentialCleanupServices(std::shared_ptr<const storage::Database> db,
                            std::shared_ptr<const std::atomic<bool>> stopping,
                            std::shared_ptr<tasks::TaskRegistry> tasks)
      : db(std::move(db)), stopping(std::move(stopping)), tasks(std::move(tasks)) {}

  std::shared_ptr<const storage::Database> db;
  std::shared_ptr<const std::atomic<bool>> stopping;
  std::shared_ptr<tasks::TaskRegistry> tasks;  // where a later round runs
};

// A failure is logged as `pending_line` under `target` (neither its text nor
// any secret), and the caller goes on.
boost::asio::awaitable<void> collect_released_mail_credentials(CredentialCleanupServices services, std::string target,
                                                               std::string pending_line);

}  // namespace vurn::app::core
