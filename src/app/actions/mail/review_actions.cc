/*
 * Answers the user actions of a mail review by combining the review stores, the delivery state and
 * the settings. A handler runs as a coroutine, returns at the first failed step with that step's
 * error, and otherwise gives a JSON value. Run state lives in the database and is looked up by id
 * on each call, so the handlers share nothing in memory except what `call` reaches. Starting
 * spawns a background task, while summaries and replays end as delivery jobs. The history check is
 * often repeated after awaits, because the lock can close while a handler is suspended.
 */
#include "app/actions/mail/review_actions.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/mail_review/plan.h"
#include "app/mail_review/reading.h"
#include "app/mail_review/review_task.h"
#include "app/tasks/task_registry.h"
#include "app/playback/job_actions.h"
#include "domain/json/record.h"
#include "domain/model/mail_body_state.h"
#include "domain/model/provider_descriptor.h"
#include "domain/uuid_text.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/mail/summary_inputs.h"
#include "storage/stores/mail_review/finish.h"
#include "storage/stores/mail_review/history.h"
#include "storage/stores/mail_review/items.h"
#include "storage/stores/mail_review/lookups.h"
#include "storage/stores/mail_review/reuse.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
namespace store = storage::db_mail_review;
using domain::model::ReviewRun;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

// Gives an error when history may not be shown to this context. `call` is held by reference here
// and in the handlers, so it must outlive the awaited coroutine, while the parameters `p` are
// taken by value and live in the coroutine's own frame.
boost::asio::awaitable<Result<void>> unlocked(const ActionCall& call) {
  co_return co_await history::history_unlocked(call.delivery(), call.clock(), call.context);
}


// Only lays out the run and answers with its description; among these handlers it is
// start_mail_review that spawns the task working through it.
Answer action_plan_mail_review(const ActionCall& call, router::PlanMailReviewParams p) {
  auto planned = co_await mail_review::plan_review_run(call.mail_services(), call.context, call.operation_id,
                                                       std::move(p.source_id), std::move(p.from), std::move(p.through));
  if (!planned) co_return std::unexpected(planned.error());
  co_return mail_review::planned_review_value(*planned);
}

// Every check comes before the run is marked as started, so a refusal leaves the stored run
// untouched and spawns nothing.
Answer action_start_mail_review(const ActionCall& call, router::IdParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  // Works on a copy, so a settings change during the later awaits cannot alter what is being
  // checked here.
  auto copy = co_await call.settings().copy();
  if (!copy) co_return std::unexpected(copy.error());
  auto key = core::read_credential(call.db(), "summary");
  // A failed credential read counts the same as an absent key: both give false and leave the
  // decision to the check below.
  const bool key_present = key && key->has_value();
  // An empty result means the summary service is usable; anything else is answered with one
  // general text rather than the detail.
  if (!domain::model::provider_descriptor(copy->summary, key_present).empty()) {
    co_return fail(kSummaryNotConfiguredText);
  }
  // The id is still needed afterwards, so it is moved only into the task. The start must be stored
  // first: if it fails, no task may run.
  if (auto done = co_await store::start_mail_review(call.db(), p.id); !done) co_return std::unexpected(done.error());
  call.notify_changed();
  // The task goes on after this answer, so it receives the shared core and owns the id instead of
  // referring to `call` or `p`.
  call.tasks()->spawn(mail_review::mail_review_task(call.shared_core(), std::move(p.id)));
  co_return json::Value();
}

// Cancels through the stored state alone: the run is read, its state replaced and the whole record
// saved back. No task is stopped from here.
Answer action_cancel_mail_review(const ActionCall& call, router::IdParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto run = co_await store::get_mail_review(call.db(), std::move(p.id));
  if (!run) co_return std::unexpected(run.error());
  run->state = domain::model::ReviewState::cancelled;
  if (auto done = co_await store::save_mail_review(call.db(), std::move(*run)); !done)
    co_return std::unexpected(done.error());
  call.notify_changed();
  co_return json::Value();
}

// Builds the history list by enriching each stored run with its live progress, scope, summary job
// and reuse state. One failed lookup fails the whole list, so no partly filled entry is ever
// answered.
Answer action_get_mail_reviews(const ActionCall& call, router::NoParams) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto runs = co_await store::mail_review_history(call.db());
  if (!runs) co_return std::unexpected(runs.error());
  json::Array listed;
  for (ReviewRun& run : *runs) {
    // The counts are taken afresh from the progress query and replace those in the loaded run; the
    // state correction below depends on them.
    auto progress = co_await store::mail_review_progress(call.db(), run.id);
    if (!progress) co_return std::unexpected(progress.error());
    run.total = progress->total;
    run.completed = progress->completed;
    run.failed = progress->failed;
    // A run stored as completed is shown differently if items are lacking. With a total of 10 and
    // 7 completed, 2 failed leaves one item unaccounted for (9 < 10) and shows interrupted; 3
    // failed accounts for all and shows partial. Only this copy changes; nothing is saved.
    if (run.state == domain::model::ReviewState::completed && run.completed < run.total) {
      run.state = run.completed + run.failed < run.total ? domain::model::ReviewState::interrupted
                                                         : domain::model::ReviewState::partial;
    }
    // Converted only after the counts and state are corrected, since the JSON is a snapshot of the
    // run at this point.
    json::Value value = json::to_value(run);
    if (!value.is_object()) co_return fail(kReviewStatusUnreadableText);
    json::Object& object = value.as_object();
    auto summary = co_await store::find_review_summary_job(call.db(), run.id);
    if (!summary) co_return std::unexpected(summary.error());
    object["analysis_started"] = true;
    auto scope = co_await store::review_scope(call.db(), run.id);
    if (!scope) co_return std::unexpected(scope.error());
    object["scope_id"] = std::move(*scope);
    // Both summary fields are present in every entry and are null together when the run has no
    // summary job.
    object["summary_job"] = *summary ? json::Value((*summary)->job_id) : json::Value();
    object["summary_status"] = *summary ? json::Value((*summary)->status) : json::Value();
    auto header_only = co_await store::header_only_review_count(call.db(), run.id);
    if (!header_only) co_return std::unexpected(header_only.error());
    object["header_only"] = *header_only;
    auto reusable = co_await store::review_reuse_state(call.db(), run.id);
    if (!reusable) co_return std::unexpected(reusable.error());
    object["can_summarize"] = *reusable;
    listed.push_back(std::move(value));
  }
  // The loop awaits several queries per run, so the lock may have closed meanwhile; the finished
  // list is then dropped instead of answered.
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  co_return json::Value(std::move(listed));
}

// Answers with the run that the reuse returns, in the shape of a history entry but with `reused`
// set and without the summary fields.
Answer action_reuse_mail_review_results(const ActionCall& call, router::IdParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto run = co_await store::reuse_review_results(call.db(), p.id);
  if (!run) co_return std::unexpected(run.error());
  json::Value value = json::to_value(*run);
  if (!value.is_object()) co_return fail(kResultsUnreadableText);
  value.as_object()["analysis_started"] = true;
  value.as_object()["reused"] = true;
  auto scope = co_await store::review_scope(call.db(), std::move(p.id));
  if (!scope) co_return std::unexpected(scope.error());
  value.as_object()["scope_id"] = std::move(*scope);
  call.notify_changed();
  co_return value;
}

// The uids of the page's first items that never had their headers read.
std::vector<std::uint32_t> headerless(const std::vector<domain::model::ReviewItem>& items) {
  std::vector<std::uint32_t> uids;
  // Stops at the page size, because the store may return more items than a page holds and headers
  // are not fetched for an item that will not be shown.
  for (std::size_t i = 0; i < items.size() && i < mail_review::kReviewPageItems; ++i) {
    // A mail whose body is marked missing is left out; otherwise each opening of the page would
    // ask for its header again.
    if (!items[i].header && items[i].body_state != domain::model::MailBodyState::missing) uids.push_back(items[i].uid);
  }
  return uids;
}

// Loads a page, fills in absent headers once, reloads, then trims to the page size. An item still
// without a header after the reload is answered as it is.
Answer action_get_mail_review_items(const ActionCall& call, router::MailReviewItemsParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto items = co_await store::mail_review_items(call.db(), p.id, p.category, p.before);
  if (!items) co_return std::unexpected(items.error());
  if (std::vector<std::uint32_t> uids = headerless(*items); !uids.empty()) {
    if (auto done = co_await mail_review::ensure_review_headers(call.mail_services(), p.id, std::move(uids)); !done)
      co_return std::unexpected(done.error());
    // The items already in memory do not gain the fetched headers, so the same query is run again
    // and its result replaces them.
    items = co_await store::mail_review_items(call.db(), p.id, p.category, p.before);
    if (!items) co_return std::unexpected(items.error());
  }
  // Stays null when nothing follows this page, which tells the caller to stop.
  json::Value next;
  // An item beyond the page size only proves that more exist. If a page held three and the store
  // gave uids 9, 7, 5 and 4, the list is cut to 9, 7, 5 and `next` is 5. Cutting must come first:
  // taking 4 as the cursor would pass over that item.
  if (items->size() > mail_review::kReviewPageItems) {
    items->resize(mail_review::kReviewPageItems);
    next = items->back().uid;
  }
  json::Array page;
  for (domain::model::ReviewItem& item : *items) {
    // Dropped before the conversion so the listing does not carry message content; the body is
    // asked for separately, one mail at a time.
    item.message.reset();
    page.push_back(json::to_value(item));
  }
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  json::Object answer;
  answer["items"] = std::move(page);
  answer["next"] = std::move(next);
  co_return json::Value(std::move(answer));
}

Answer action_get_mail_review_body(const ActionCall& call, router::MailReviewBodyParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  // The item is answered as loaded, with its message kept, unlike in the page listing.
  auto item = co_await mail_review::load_review_body(call.mail_services(), call.context, std::move(p.id), p.uid);
  if (!item) co_return std::unexpected(item.error());
  co_return json::to_value(*item);
}

// Can be repeated: if the run already has a delivery job, its id is answered and nothing new is
// made. Otherwise the run is finished, which is expected to produce that job.
Answer action_enqueue_mail_review_summary(const ActionCall& call, router::IdParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto existing = co_await store::review_delivery_job_id(call.db(), p.id);
  if (!existing) co_return std::unexpected(existing.error());
  if (*existing) {
    // A repeated request still ties the existing job to the current operation as its result.
    // Without an operation id there is nothing to record.
    if (call.operation_id) {
      if (auto done = co_await storage::db_operations::record_operation_resource(call.db(), *call.operation_id, "job",
                                                                                 **existing, "result");
          !done)
        co_return std::unexpected(done.error());
    }
    co_return json::Value(**existing);
  }
  auto reusable = co_await store::review_reuse_state(call.db(), p.id);
  if (!reusable) co_return std::unexpected(reusable.error());
  if (!*reusable) co_return fail(kSummaryNotPossibleText);
  auto run = co_await store::get_mail_review(call.db(), p.id);
  if (!run) co_return std::unexpected(run.error());
  // The source is needed for its sensitivity, which is passed on when the run is finished, so a
  // summary cannot be made once the source is gone.
  auto source = co_await storage::db_sources::get_source(call.db(), run->source_id);
  if (!source) co_return fail(kSummarySourceGoneText);
  // Checked again right before the step that writes, since the lookups above may have let the lock
  // close.
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  if (auto done = co_await store::finish_mail_review(call.db(), std::move(*run), source->sensitivity); !done)
    co_return std::unexpected(done.error());
  // Finishing reports only success or failure, so the job id is looked up again; if there is still
  // none, the caller gets an error instead of a null id.
  auto made = co_await store::review_delivery_job_id(call.db(), p.id);
  if (!made) co_return std::unexpected(made.error());
  if (!*made) co_return fail(kSummaryNotMadeText);
  call.notify_changed();
  co_return json::Value(**made);
}

// Asks the delivery worker to play `job_id` next, unpausing the player.
boost::asio::awaitable<Result<void>> request_playback(const ActionCall& call, const std::string& job_id) {
  {
    // The inner block releases the delivery state before the change is announced, so the
    // notification does not run under that lock.
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    playback::request_play(**state, job_id);
  }
  call.notify_changed();
  co_return Result<void>{};
}

// Plays a run's summary again, keyed by the run and the caller's request id: repeating a request
// plays the replay already made for it instead of creating a second one.
Answer action_replay_mail_review_summary(const ActionCall& call, router::ReplayMailReviewParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  // Held to the end: the language compared below cannot change meanwhile.
  auto settings = co_await call.settings().lock.read();
  if (!settings) co_return std::unexpected(settings.error());
  auto run = co_await store::get_mail_review(call.db(), p.id);
  if (!run) co_return std::unexpected(run.error());
  if (run->output_language != call.settings().value.output_language) co_return fail(kOtherLanguageText);
  {
    // Refuses before any replay is created while the computer is locked. The block gives the
    // delivery state back, since request_playback takes the same lock at the end.
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    if ((*state)->presence.locked) co_return fail(playback::kUnlockComputerText);
  }
  // The id becomes part of the key under which the replay is stored, so a malformed one is turned
  // away before the lookup.
  if (!domain::is_uuid_text(p.request_id)) co_return fail(kInvalidReplayRequestText);
  auto recorded = co_await store::find_review_replay(call.db(), p.id, p.request_id);
  if (!recorded) co_return std::unexpected(recorded.error());
  std::string job_id;
  if (*recorded) {
    auto job = co_await storage::db_jobs::load_visible_job(call.db(), **recorded);
    if (!job) co_return std::unexpected(job.error());
    // A deleted replay is not made anew under the same request id; playing again takes a new
    // request.
    if (job->deleted) co_return fail(kReplayDeletedText);
    if (call.operation_id) {
      if (auto done = co_await storage::db_operations::record_operation_resource(call.db(), *call.operation_id, "job",
                                                                                 job->id, "result");
          !done)
        co_return std::unexpected(done.error());
      // The playback run is recorded beside the job only if the job has one; an empty id means
      // there is none.
      if (!job->playback_run_id.empty()) {
        if (auto done = co_await storage::db_operations::record_operation_resource(
                call.db(), *call.operation_id, "playback_run", job->playback_run_id, "result");
            !done)
          co_return std::unexpected(done.error());
      }
    }
    job_id = std::move(**recorded);
  } else {
    auto summary = co_await store::review_summary_for_replay(call.db(), p.id);
    if (!summary) co_return std::unexpected(summary.error());
    // Created before it is recorded because the record needs the new job's id. The operation id
    // goes along here, whereas the branch above records its resources itself.
    auto replay = co_await storage::db_playback::create_replay(call.db(), summary->job_id, call.operation_id);
    if (!replay) co_return std::unexpected(replay.error());
    if (auto done = co_await store::record_review_replay(call.db(), p.id, p.request_id, replay->id, summary->scope_key);
        !done)
      co_return std::unexpected(done.error());
    job_id = replay->id;
  }
  // Both branches meet here, so a repeated request also asks for playback again.
  if (auto done = co_await request_playback(call, job_id); !done) co_return std::unexpected(done.error());
  co_return json::Value(std::move(job_id));
}

// Finds one event among the evidence of a single job, so an event id belonging to some other job
// is refused even if it exists.
Answer action_get_summary_evidence(const ActionCall& call, router::SummaryEvidenceParams p) {
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  auto job = co_await storage::db_jobs::load_visible_job(call.db(), p.id);
  if (!job) co_return std::unexpected(job.error());
  // Copied first, because the job is moved into the next call and its id is needed after that.
  std::string job_id = job->id;
  auto events = co_await storage::db_jobs::load_event_evidence(call.db(), std::move(*job));
  if (!events) co_return std::unexpected(events.error());
  auto laid = co_await storage::db_mail::apply_mail_summary_inputs(call.db(), std::move(job_id), std::move(*events));
  if (!laid) co_return std::unexpected(laid.error());
  auto& list = laid->first;
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == p.event_id; });
  if (found == list.end()) co_return fail(kEventNotInSummaryText);
  // Loading the evidence takes several awaits, so the lock is checked once more before any content
  // is answered.
  if (auto done = co_await unlocked(call); !done) co_return std::unexpected(done.error());
  co_return json::to_value(*found);
}

}  // namespace

// The handlers have internal linkage, so this table is the way to reach them; a new action needs
// its line here, bound to a handler taking that action's parameter type.
void add_mail_review_actions(router::ActionTable& table) {
  table.add<Action::plan_mail_review>(action_plan_mail_review);
  table.add<Action::start_mail_review>(action_start_mail_review);
  table.add<Action::cancel_mail_review>(action_cancel_mail_review);
  table.add<Action::get_mail_reviews>(action_get_mail_reviews);
  table.add<Action::reuse_mail_review_results>(action_reuse_mail_review_results);
  table.add<Action::get_mail_review_items>(action_get_mail_review_items);
  table.add<Action::get_mail_review_body>(action_get_mail_review_body);
  table.add<Action::enqueue_mail_review_summary>(action_enqueue_mail_review_summary);
  table.add<Action::replay_mail_review_summary>(action_replay_mail_review_summary);
  table.add<Action::get_summary_evidence>(action_get_summary_evidence);
}

}  // namespace vurn::app::actions
