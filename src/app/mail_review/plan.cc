/*
 * Turns a source id and two dates into a stored review run and a report of how far that run has
 * got. The server is read first: one mailbox is searched, the UIDs are deduplicated and their
 * headers fetched before the first write to the store. create_mail_review then settles on a new or
 * a reused run, and the later steps work on that settled run, not on the one built here. When the
 * ledger can already answer, the run is finished at once, and its state, counts, summary job and
 * scope are read back for the caller.
 */
#include "app/mail_review/plan.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/mail_review/review_config.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "integrations/mail/history/date_range.h"
#include "integrations/mail/mail_source.h"
#include "integrations/mail/mail_tasks.h"
#include "platform/protection/random_uuid.h"
#include "storage/stores/mail_review/finish.h"
#include "storage/stores/mail_review/history.h"
#include "storage/stores/mail_review/ledger_rows.h"
#include "storage/stores/mail_review/lookups.h"
#include "storage/stores/mail_review/reuse.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::mail_review {

namespace json = domain::json;
namespace store = storage::db_mail_review;
using domain::model::MailConfig;
using domain::model::ReviewRun;

namespace {

// An absent text gives a default-constructed value, so summary_job and summary_status are set in
// the object even when there is no summary job.
json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

json::Value planned_review_value(const PlannedReview& planned) {
  json::Value value = json::to_value(planned.run);
  json::Object& object = value.as_object();
  object["analysis_started"] = planned.analysis_started;
  object["scope_id"] = planned.scope_id;
  object["reused"] = planned.reused;
  object["can_summarize"] = planned.can_summarize;
  object["summary_job"] = optional_text(planned.summary_job);
  object["summary_status"] = optional_text(planned.summary_status);
  return value;
}

boost::asio::awaitable<Result<PlannedReview>> plan_review_run(mail::MailServices core,
                                                              const control::RequestContext* caller,
                                                              std::optional<std::string> operation_id,
                                                              std::string source_id, std::string from,
                                                              std::string through) {
  // Checked before the source is read, so a locked history costs no server request.
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  auto source = co_await storage::db_sources::get_source(core.db, source_id);
  if (!source) co_return std::unexpected(source.error());
  if (source->kind != domain::model::SourceKind::mail) co_return fail(kChooseMailSourceText);
  auto config = source_mail_config(*source);
  if (!config) co_return std::unexpected(config.error());
  const std::string mailbox = first_mailbox(*config);
  // session is addressed to the one folder that is searched, even when the source lists several.
  // The account label and digest further down come from the unaddressed config.
  MailConfig session = domain::model::config_for_folder(*config, mailbox);
  // Parsed while from and through are still whole, since both are moved into the run later. A
  // range that does not parse ends the planning before the server is asked.
  auto range = integrations::mail::history::parse_history_date_range(from, through);
  if (!range) co_return std::unexpected(range.error());

  auto found =
      co_await integrations::mail::search_history_range(session, core.environment(), range->since, range->before);
  if (!found) co_return std::unexpected(found.error());
  std::vector<std::uint32_t> uids = found->uids;
  // std::unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes 3,
  // 7, 7 and then 3, 7, which makes run.total 2.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  auto headers =
      co_await integrations::mail::read_history_headers(session, core.environment(), found->uid_validity, uids);
  if (!headers) co_return std::unexpected(headers.error());

  // The search and the header read can take long, and the history may have been locked meanwhile;
  // this check stands before the first write.
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  auto settings = co_await core.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());

  ReviewRun run;
  run.output_language = settings->output_language;
  std::optional<std::string> id = platform::random_uuid_v4();
  if (!id) co_return fail("Random UUID unavailable");
  run.id = std::move(*id);
  run.source_id = source->id;
  run.source_name = source->name;
  run.account_label = config->username + " \u00b7 " + config->host + ":" + std::to_string(config->port);
  run.from = std::move(from);
  run.through = std::move(through);
  // review_mail_config later compares this digest with one taken from the source's configuration,
  // so it must be computed from config in the same way.
  run.account = integrations::mail::mail_account_digest(*config);
  run.mailbox = mailbox;
  // A UID names a mail only together with its mailbox and this validity value, so the later body
  // reads pass it along with the UIDs.
  run.uid_validity = found->uid_validity;
  run.state = domain::model::ReviewState::ready;
  run.total = uids.size();
  run.created_at = core.clock().now_ms();
  run.updated_at = core.clock().now_ms();

  auto created = co_await store::create_mail_review(core.db, run, uids, std::move(operation_id));
  if (!created) co_return std::unexpected(created.error());
  // For a reused run this is the stored one, whose id can differ from run.id. The headers just
  // read are recorded under its account, mailbox and validity.
  const ReviewRun settled = created->run;
  auto recorded = co_await store::record_review_headers(core.db, settled.id, settled.account, settled.mailbox,
                                                        settled.uid_validity, uids, std::move(*headers));
  if (!recorded) co_return std::unexpected(recorded.error());
  core.notify_changed();

  PlannedReview planned;
  planned.reused = created->reused;
  auto reusable = co_await store::review_reuse_state(core.db, settled.id);
  if (!reusable) co_return std::unexpected(reusable.error());
  planned.can_summarize = *reusable;
  if (planned.can_summarize) {
    // The mark is stored before the lock check and the finish below, so an error in either leaves
    // the run already marked.
    if (auto marked = co_await store::mark_review_result_pending(core.db, settled.id); !marked) {
      co_return std::unexpected(marked.error());
    }
    if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
    if (auto finished = co_await store::finish_mail_review(core.db, settled, source->sensitivity); !finished) {
      co_return std::unexpected(finished.error());
    }
  }

  // Read again because finishing may have changed the stored run since settled was copied.
  auto now = co_await store::get_mail_review(core.db, settled.id);
  if (!now) co_return std::unexpected(now.error());
  planned.run = std::move(*now);
  auto progress = co_await store::mail_review_progress(core.db, settled.id);
  if (!progress) co_return std::unexpected(progress.error());
  // The counts come from the ledger and replace those stored with the run.
  planned.run.completed = progress->completed;
  planned.run.failed = progress->failed;
  auto summary = co_await store::find_review_summary_job(core.db, settled.id);
  if (!summary) co_return std::unexpected(summary.error());
  // The outer result has been checked above; this tests whether a summary job was found. Without
  // one both summary fields stay empty.
  if (*summary) {
    planned.summary_job = (*summary)->job_id;
    planned.summary_status = (*summary)->status;
  }
  core.notify_changed();
  auto scope = co_await store::review_scope(core.db, settled.id);
  if (!scope) co_return std::unexpected(scope.error());
  planned.scope_id = std::move(*scope);
  auto started = co_await store::mail_review_analysis_started(core.db, settled.id);
  if (!started) co_return std::unexpected(started.error());
  planned.analysis_started = *started;
  co_return planned;
}

}  // namespace vurn::app::mail_review
