#include "app/actions/mail_recovery_actions.h"

#include <utility>

#include "app/history/history_guard.h"
#include "app/mail/original_mail.h"
#include "domain/json/record.h"
#include "storage/stores/mail/summary_inputs.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
namespace db_mail = storage::db_mail;
using domain::model::MailMessage;
using router::Action;
using router::ActionCall;
using router::ActionResult;

// The read and the completion after a successful begin; a failure is
// recorded on the job through the fail step.
asio::awaitable<Result<MailMessage>> reload(const mail::MailServices& core, const control::RequestContext* caller,
                                            const db_mail::MailReloadTicket& ticket) {
  Result<MailMessage> outcome = co_await mail::read_original_mail(core, caller, ticket.job_id, ticket.event_id);
  if (outcome) {
    auto queued = co_await db_mail::complete_mail_reload(core.db, ticket, *outcome, core.clock().now_ms());
    if (!queued) {
      outcome = std::unexpected(queued.error());
    } else if (!*queued) {
      outcome = fail(kReloadJobChangedText);
    }
  }
  if (!outcome) {
    auto recorded = co_await db_mail::fail_mail_reload(core.db, ticket.job_id, ticket.reload_id,
                                                       outcome.error().message(), core.clock().now_ms());
    if (!recorded) outcome = std::unexpected(recorded.error());
  }
  co_return outcome;
}

asio::awaitable<ActionResult> action_recover_mail_summary(const ActionCall& call, router::MailEventParams params) {
  auto mail = co_await recover_mail_summary(mail::mail_services(*call.core), call.context, std::move(params.job_id),
                                            std::move(params.event_id));
  if (!mail) co_return std::unexpected(mail.error());
  co_return json::to_value(*mail);
}

}  // namespace

asio::awaitable<Result<MailMessage>> recover_mail_summary(mail::MailServices core, const control::RequestContext* caller,
                                                          std::string job_id, std::string event_id) {
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  Result<MailMessage> outcome = std::unexpected(Error{});
  auto ticket = co_await db_mail::begin_mail_reload(core.db, std::move(job_id), std::move(event_id),
                                                    core.clock().now_ms());
  if (!ticket) {
    outcome = std::unexpected(ticket.error());
  } else {
    core.notify_changed();  // the job now waits with "mail_refresh_in_progress"
    outcome = co_await reload(core, caller, *ticket);
  }
  core.notify_changed();
  // The history may have been locked during the read: the mail is not handed out.
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  co_return outcome;
}

void add_mail_recovery_actions(router::ActionTable& table) {
  table.add<Action::recover_mail_summary>(action_recover_mail_summary);
}

}  // namespace vurn::app::actions
