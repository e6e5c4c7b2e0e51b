#include "app/actions/mail/full_translation.h"

#include <utility>

#include "app/history/history_guard.h"
#include "storage/stores/content/state.h"

namespace vurn::app::actions {

boost::asio::awaitable<Result<void>> retry_full_translation(mail::MailServices core, const control::RequestContext* caller,
                                                            std::string job_id) {
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  auto restarted = co_await storage::db_content::restart_translation(core.db, std::move(job_id));
  if (!restarted) co_return std::unexpected(restarted.error());
  core.notify_changed();
  co_return Result<void>();
}

boost::asio::awaitable<router::ActionResult> action_retry_full_translation(const router::ActionCall& call,
                                                                           router::IdParams params) {
  auto restarted = co_await retry_full_translation(mail::mail_services(*call.core), call.context, std::move(params.id));
  if (!restarted) co_return std::unexpected(restarted.error());
  co_return domain::json::Value(nullptr);
}

}  // namespace vurn::app::actions
