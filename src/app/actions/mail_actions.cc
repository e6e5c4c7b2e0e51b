#include "app/actions/mail_actions.h"

#include <algorithm>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/delivery/source_playback.h"
#include "app/core/secrets/credential_cleanup.h"
#include "app/history/history_guard.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "domain/text/white_space.h"
#include "integrations/mail/mail_tasks.h"
#include "platform/log/log.h"
#include "runtime/clock.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/mail_setup/owned_credentials.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {

namespace json = domain::json;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

namespace {

constexpr std::string_view kMailEnvSource = "mail-env";
constexpr std::string_view kImapHostVariable = "VURN_IMAP_HOST";

Answer action_discard_mail_draft(const ActionCall& call, router::IdParams params) {
  auto discarded = co_await storage::db_mail_setup::discard_mail_draft(*call.database, std::move(params.id),
                                                                       call.operation_id);
  if (!discarded) co_return std::unexpected(discarded.error());
  co_await core::collect_released_mail_credentials(call.shared_core(), std::string(kDispatchTarget),
                                                   std::string(storage::db_mail_setup::kCredentialCleanupPending));
  call.delivery().notify_changed();
  co_return json::Value();
}

}  // namespace

boost::asio::awaitable<mail_setup::MailTestResult> test_mail_connection(domain::model::MailConfig config,
                                                                        std::string password) {
  auto tested = co_await integrations::mail::test_mail_connection(std::move(config), std::move(password));
  if (!tested) co_return mail_setup::MailTestResult{true, tested.error().message()};
  co_return mail_setup::MailTestResult{false, std::move(*tested)};
}

Result<void> env_managed_mailbox_guard(std::string_view draft_id, bool save, const std::optional<std::string>& imap_host) {
  if (save && draft_id == kMailEnvSource && imap_host) return fail(kMailEnvManagedText);
  return {};
}

Answer action_mail_setup(const ActionCall& call, router::MailSetupParams params, mail_setup::MailTester test) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  const auto& env = call.environment();
  const std::optional<std::string> imap_host = env ? env->get(kImapHostVariable) : std::nullopt;
  if (auto guarded = env_managed_mailbox_guard(params.draft.id, params.save, imap_host); !guarded) {
    co_return std::unexpected(guarded.error());
  }
  if (params.save && !domain::text::is_blank(params.password)) {
    auto sources = co_await storage::db_sources::list_sources(*call.database);
    if (!sources) co_return std::unexpected(sources.error());
    auto found = std::ranges::find(*sources, params.draft.id, &domain::model::Source::id);
    if (found != sources->end() && !json::from_value<domain::model::MailConfig>(found->config)) {
      co_return fail(mail_setup::kInvalidExistingConfigText);
    }
  }
  const std::string source_id = params.draft.id;
  const bool enabled = params.draft.enabled;
  mail_setup::MailSetupRequest request{call.operation_id, call.expected_revision};
  mail_setup::MailSetupServices services{*call.database, call.environment(), call.delivery(), call.refresh(),
                                         call.shared_core()};
  auto outcome = co_await mail_setup::save_mail_setup(std::move(services), std::move(params.draft),
                                                      std::move(params.password), params.save, std::move(request),
                                                      std::move(test));
  if (!outcome) co_return std::unexpected(outcome.error());
  if (outcome->activated) {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    (*state)->source_status[source_id] = enabled ? kVerifiedWaitingText : kDisabledText;
  }
  if (outcome->activated && !enabled) {
    auto withdrawn = co_await core::recheck_playback_for_source_locked(*call.database, call.audio(), call.delivery(), source_id);
    if (!withdrawn) {
      platform::log(platform::LogLevel::warn, kMailActionsTarget, "MAIL_DISABLE_OUTPUT_PENDING; details redacted");
    }
  }
  if (outcome->saved) call.delivery().notify_changed();
  co_return json::to_value(*outcome);
}

void add_mail_actions(router::ActionTable& table) {
  table.add<Action::mail_setup>(
      [](const ActionCall& call, router::MailSetupParams params) { return action_mail_setup(call, std::move(params)); });
  table.add<Action::mail_drafts_discard>(action_discard_mail_draft);
}

}  // namespace vurn::app::actions
