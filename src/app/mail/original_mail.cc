#include "app/mail/original_mail.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "app/history/history_guard.h"
#include "control/deadline.h"
#include "domain/error_category.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "integrations/mail/mail_source.h"
#include "integrations/mail/mail_tasks.h"
#include "integrations/mail_protocol/refresh_registry.h"
#include "platform/log/log.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::mail {

using domain::model::SourceKind;

namespace {

namespace json = domain::json;
namespace mail_protocol = integrations::mail_protocol;
using domain::model::MailConfig;
using domain::model::MailMessage;
using integrations::mail::MailItemIdentity;

// What the checks found: the mail's source, its configuration and its
// ledger row.
struct StoredMail {
  std::string source_id;
  std::string key;
  MailConfig config;
  MailItemIdentity item;
};

// The event's source as a mail configuration (it must still be a mail source).
boost::asio::awaitable<Result<MailConfig>> mail_config_of(const storage::Database& db, std::string source_id) {
  auto source = co_await storage::db_sources::get_source(db, std::move(source_id));
  if (!source) co_return std::unexpected(source.error());
  if (source->kind != SourceKind::mail) co_return fail(kMailSourceChangedText);
  auto config = json::from_value<MailConfig>(source->config);
  if (!config) co_return fail(Error::invalid(kMailConfigInvalidText));
  config->id = source->id;  // a stored configuration need not name its source
  co_return std::move(*config);
}

// The ledger row of `key`; a mail without a row has no server location.
boost::asio::awaitable<Result<MailItemIdentity>> ledger_row(const storage::Database& db, std::string key) {
  auto body = [key = std::move(key)](storage::sqlite::Connection& connection) -> Result<MailItemIdentity> {
    using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
    auto row = connection.query_optional<Row>("SELECT account,mailbox,uid_validity,uid FROM mail_ledger WHERE key=?1",
                                              key);
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(kMailLocationMissingText);
    auto& [account, mailbox, uid_validity, uid] = **row;
    constexpr std::int64_t kMaxId = std::numeric_limits<std::uint32_t>::max();
    if (uid_validity < 0 || uid_validity > kMaxId || uid < 0 || uid > kMaxId) return fail(kMailLocationMissingText);
    return MailItemIdentity{std::move(account), std::move(mailbox), static_cast<std::uint32_t>(uid_validity),
                            static_cast<std::uint32_t>(uid)};
  };
  co_return co_await db.call(std::move(body));
}

// Everything that is checked before the server is asked.
boost::asio::awaitable<Result<StoredMail>> locate_mail(const MailServices& core, const control::RequestContext* caller,
                                                       std::string job_id, const std::string& event_id) {
  if (auto unlocked = co_await history::history_unlocked(core.delivery, core.clock(), caller); !unlocked) {
    co_return std::unexpected(unlocked.error());
  }
  auto load = [job_id = std::move(job_id)](storage::sqlite::Connection& connection) {
    return storage::db_jobs::load_job(connection, job_id);
  };
  auto job = co_await core.db.call(std::move(load));
  if (!job) co_return std::unexpected(job.error());
  auto events = co_await storage::db_jobs::load_event_evidence(core.db, std::move(*job));
  if (!events) co_return std::unexpected(events.error());
  auto event = std::ranges::find(*events, event_id, &domain::model::EventRecord::id);
  if (event == events->end()) co_return fail(kEventNotInJobText);
  if (event->source_kind != SourceKind::mail) co_return fail(kEventNotMailText);
  if (!event->mail_identity) co_return fail(kMailLocationMissingText);

  StoredMail stored;
  stored.source_id = event->source_id;
  stored.key = *event->mail_identity;
  auto config = co_await mail_config_of(core.db, stored.source_id);
  if (!config) co_return std::unexpected(config.error());
  stored.config = std::move(*config);
  auto item = co_await ledger_row(core.db, stored.key);
  if (!item) co_return std::unexpected(item.error());
  stored.item = std::move(*item);
  if (auto same = integrations::mail::check_mail_item_identity(stored.config, stored.key, stored.item); !same) {
    co_return std::unexpected(same.error());
  }
  co_return stored;
}

// The read itself, under the time limit; the refresh guard shuts the read's
// connection down when this returns or is abandoned before the task ended.
boost::asio::awaitable<Result<MailMessage>> reread(const runtime::Clock& clock, const StoredMail& stored,
                                                   integrations::mail::MailSecrets secrets,
                                                   std::shared_ptr<runtime::LockGuard> permit) {
  auto registry = std::make_shared<mail_protocol::RefreshRegistry>();
  mail_protocol::RefreshGeneration generation;
  mail_protocol::RefreshGuard guard(registry, generation);
  auto registration = mail_protocol::RefreshRegistration::create(kOriginalReadPrefix, registry, generation, 0);
  if (!registration) co_return std::unexpected(registration.error());

  std::move_only_function<Result<MailMessage>()> task =
      [folder_config = domain::model::config_for_folder(stored.config, stored.item.mailbox),
       secrets = std::move(secrets), registration = std::move(*registration), uid_validity = stored.item.uid_validity,
       uid = stored.item.uid, permit = std::move(permit)]() mutable {
        return integrations::mail::mail_task_reread(std::move(folder_config), std::move(secrets),
                                                    std::move(registration), uid_validity, uid, std::move(permit));
      };
  auto read = integrations::mail::await_mail_task<MailMessage>(std::string(integrations::mail::kOriginalReadAction),
                                                               std::move(task));
  auto answered = co_await control::within(clock, kOriginalReadLimit, std::move(read));
  if (!answered) co_return fail(Error::timeout(kOriginalReadTimeoutText));
  co_return std::move(*answered);
}

std::int64_t elapsed_ms(const runtime::Clock& clock, runtime::Clock::SteadyTime started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
}

}  // namespace

boost::asio::awaitable<Result<MailMessage>> read_original_mail(MailServices core,
                                                               const control::RequestContext* caller,
                                                               std::string job_id, std::string event_id) {
  auto stored = co_await locate_mail(core, caller, std::move(job_id), event_id);
  if (!stored) co_return std::unexpected(stored.error());

  auto taken = core.permits.mail_server->try_acquire();
  if (!taken) co_return fail(kOriginalReadBusyText);
  // Shared with the task: the permit returns when both have ended.
  auto permit = std::make_shared<runtime::LockGuard>(std::move(*taken));

  const runtime::Clock& clock = core.clock();
  const runtime::Clock::SteadyTime started = clock.steady_now();
  auto read = co_await reread(clock, *stored, core.environment(), permit);
  if (!read) {
    platform::log(platform::LogLevel::warn, kMailHistoryLogTarget,
                  "MAIL_ORIGINAL_FAILED category=" + std::string(domain::error_category(read.error().message())) +
                      " elapsed_ms=" + std::to_string(elapsed_ms(clock, started)));
    co_return std::unexpected(read.error());
  }
  platform::log(platform::LogLevel::info, kMailHistoryLogTarget,
                "MAIL_ORIGINAL_COMPLETED elapsed_ms=" + std::to_string(elapsed_ms(clock, started)));

  // The lock, the source and its folders may have changed during the read.
  if (auto unlocked = co_await history::history_unlocked(core.delivery, core.clock(), caller); !unlocked) {
    co_return std::unexpected(unlocked.error());
  }
  auto config = co_await mail_config_of(core.db, stored->source_id);
  if (!config) {
    co_return fail(config.error().is(ErrorKind::invalid) ? kMailConfigInvalidText : kMailSourceChangedText);
  }
  if (auto same = integrations::mail::check_mail_item_identity(*config, stored->key, stored->item); !same) {
    co_return std::unexpected(same.error());
  }
  co_return std::move(*read);
}

}  // namespace vurn::app::mail
