/*
 * Turns reminder requests from the action table into storage reads and writes, the ingest of a
 * single reminder, or a draft by the AI service. The handlers are coroutines that await
 * history_unlocked before doing anything else. The two preview handlers write no reminder and
 * answer bad input as a validation_error object, while the handlers that store plans answer it as
 * an error and call notify_changed after success. Handlers that need the time or the chat hook
 * hold the shared ReminderWorld in their own frame across suspensions. ActionCall arrives by
 * reference, so it has to outlive the awaited answer.
 */
#include "app/actions/reminder_actions.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/history/history_guard.h"
#include "control/deadline.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/model/incoming.h"
#include "domain/model/reminder.h"
#include "domain/model/source.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "integrations/ai/reminder_draft.h"
#include "platform/clock/time_zone.h"
#include "storage/stores/reminders/batch_check.h"
#include "storage/stores/reminders/page.h"
#include "storage/stores/reminders/plans.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
namespace reminders = storage::db_reminders;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;

// This limit and the next two count characters, not bytes, so Chinese text gets the same allowance
// as ASCII.
constexpr std::size_t kMaxReminderChars = 1000;
constexpr std::size_t kReminderTitleChars = 80;
constexpr std::size_t kMaxDescriptionChars = 6000;
constexpr std::uint32_t kPlainListLimit = 500;
constexpr std::uint32_t kDefaultPageSize = 50;
constexpr std::uint32_t kMaxPageSize = 100;

using World = std::shared_ptr<const ReminderWorld>;

// A now_ms set in the world takes precedence over the core's clock. Each call reads the time
// afresh, so steps that must agree on one time have to share a single result.
std::int64_t now_of(const World& world, const core::AppCore& core) {
  return world->now_ms ? world->now_ms() : core.clock().now_ms();
}

// Works for any record type that json::to_value accepts. No records give an empty array, not null.
template <class T>
json::Value array_of(const std::vector<T>& records) {
  json::Array out;
  for (const T& record : records) out.push_back(json::to_value(record));
  return json::Value(std::move(out));
}

// The text travels inside a successful answer, so the caller receives it as data to show and not
// as a failed action.
json::Value validation_error(std::string text) {
  return json::Value(json::Object{{"validation_error", json::Value(std::move(text))}});
}

Answer action_create_reminder(const ActionCall& call, router::CreateReminderParams params, World world) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  const std::string text(domain::text::trim_white_space(params.text));
  // Counted after trimming: white space alone leaves 0 characters and is refused, while 1000
  // characters with spaces around them pass.
  const std::size_t chars = domain::content::char_count(text);
  if (chars < 1 || chars > kMaxReminderChars) co_return fail(kReminderTextLengthText);
  const std::int64_t now = now_of(world, core);
  // The time must lie after now and at most the horizon ahead. With now = 1000, 1000 is refused,
  // 1001 passes and 31622401000 is the last value accepted. Because at <= now is tested first, the
  // subtraction only sees a later time and cannot overflow while now is not negative.
  if (params.at <= now || params.at - now > kReminderHorizonMs) co_return fail(kReminderTimeText);
  auto source = co_await storage::db_sources::get_source(core.db, std::string(domain::model::kLocalUiSourceId));
  if (!source) co_return std::unexpected(source.error());
  domain::model::Incoming incoming;
  // The cut is a byte offset found by stepping over up to 80 characters, so it never splits one:
  // 100 characters of three bytes each give a title of 240 bytes. The full text is still stored
  // below.
  incoming.title = text.substr(0, domain::text::advance_chars(text, 0, kReminderTitleChars));
  incoming.text = text;
  incoming.ready_at = params.at;
  // A reminder is due at its own time: an expiry counted from now would drop
  // one set further ahead than the default lifetime before it is spoken.
  incoming.ttl_seconds.reset();
  auto stored = co_await core.ingest.ensure_running(std::move(incoming), std::move(*source), std::nullopt, "reminder",
                                             call.operation_id);
  if (!stored) co_return std::unexpected(stored.error());
  co_return json::to_value(stored->job);
}

Answer action_get_reminders(const ActionCall& call, router::ReminderQuery query) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  // A query with none of the three options gets the plain form: a bare array of at most 500
  // reminders. Setting any one of them switches to the paged form, whose answer is the page record
  // itself, so the two shapes must not be mixed up.
  if (!query.offset && !query.limit && !query.include_plans) {
    auto page = co_await reminders::reminder_counts(core.db, kPlainListLimit, 0, false);
    if (!page) co_return std::unexpected(page.error());
    co_return array_of(page->items);
  }
  // An offset alone is enough for a page: offset 100 without a limit asks for 50 entries after the
  // first 100. An explicit limit of 0 or 101 is refused and not clamped.
  const std::uint32_t limit = query.limit.value_or(kDefaultPageSize);
  if (limit < 1 || limit > kMaxPageSize) co_return fail(kReminderPageSizeText);
  auto page = co_await reminders::reminder_counts(core.db, limit, query.offset.value_or(0), query.include_plans);
  if (!page) co_return std::unexpected(page.error());
  co_return json::to_value(*page);
}

Answer action_get_reminder_plans(const ActionCall& call, router::UnreadParams) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto plans = co_await reminders::list_reminder_plans(core.db, std::nullopt);
  if (!plans) co_return std::unexpected(plans.error());
  co_return array_of(*plans);
}

Answer action_preview_reminder_batch(const ActionCall& call, router::BatchParams params, World world) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  // Read once, so validation and every preview entry judge the batch against the same moment.
  const std::int64_t now = now_of(world, *call.core);
  auto valid = reminders::validate_reminder_batch(std::move(params.batch), now);
  if (!valid) co_return validation_error(valid.error().message());
  json::Array preview;
  for (const domain::model::PlanInput& plan : valid->plans) {
    // One plan that cannot be previewed fails the whole request; a partial preview is never
    // returned.
    auto entry = integrations::reminder_plan_preview(plan, now);
    if (!entry) co_return std::unexpected(entry.error());
    preview.push_back(std::move(*entry));
  }
  // The batch returned is the validated one, not the caller's input, so it matches the preview
  // entries built from it.
  co_return json::Value(json::Object{{"batch", json::to_value(*valid)}, {"preview", json::Value(std::move(preview))}});
}

Answer action_create_reminder_batch(const ActionCall& call, router::BatchParams params, World world) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  // The fingerprint must be taken here, before the batch is moved into the storage call. Computing
  // it inside the argument list would leave its order against that move unspecified.
  std::string fingerprint = domain::model::batch_fingerprint(params.batch);
  auto plans = co_await reminders::create_reminder_batch(core.db, std::string(domain::model::kLocalUiSourceId),
                                                         std::move(params.batch), std::move(fingerprint),
                                                         now_of(world, core), call.operation_id);
  if (!plans) co_return std::unexpected(plans.error());
  core.notify_changed();
  co_return array_of(*plans);
}

Answer action_update_reminder_plan(const ActionCall& call, router::UpdateReminderPlanParams params, World world) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  // The revision the caller edited goes along with the new plan. An error returns before
  // notify_changed, so a refused edit announces nothing.
  auto plan = co_await reminders::update_reminder_plan(core.db, std::move(params.id), params.revision,
                                                       std::move(params.plan), std::nullopt, now_of(world, core),
                                                       call.operation_id);
  if (!plan) co_return std::unexpected(plan.error());
  core.notify_changed();
  co_return json::to_value(*plan);
}

Answer action_reminder_plan_action(const ActionCall& call, router::ReminderPlanActionParams params, World world) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  // The action value is passed on without being interpreted here, so the storage call decides what
  // it accepts and its error becomes the answer.
  auto plan = co_await reminders::reminder_plan_action(core.db, std::move(params.id), std::move(params.action),
                                                       std::nullopt, now_of(world, core));
  if (!plan) co_return std::unexpected(plan.error());
  core.notify_changed();
  co_return json::to_value(*plan);
}

// The draft, or the text shown beside the description.
boost::asio::awaitable<Result<json::Value>> draft(core::AppCore& core, router::ReminderTextParams params,
                                                  const World& world) {
  // The zone is checked first because the prompt payload needs the local time in it; a bad zone is
  // therefore reported even when the text is bad too.
  auto zone = platform::TimeZone::load(params.timezone);
  if (!zone) co_return fail(kLocalZoneText);
  // The description must hold something besides white space, while the clarification may be empty.
  // Both may have up to 6000 characters, but the batch id is measured in bytes.
  if (domain::text::is_blank(params.text) || domain::content::char_count(params.text) > kMaxDescriptionChars ||
      domain::content::char_count(params.clarification) > kMaxDescriptionChars || params.batch_id.empty() ||
      params.batch_id.size() > reminders::kMaxBatchIdBytes) {
    co_return fail(kDescriptionText);
  }
  auto service = co_await core::check_summary_service_unchanged(core.settings, core.db, std::nullopt);
  if (!service) co_return fail(kDraftServiceText);
  const domain::model::SummaryService primary = domain::model::primary_endpoint(*service);
  // A resolved service can still lack an address or a model. Stopping here gives the same text as
  // having no usable service, and no request is started.
  if (primary.base_url.empty() || primary.model.empty()) co_return fail(kDraftServiceText);
  // The order matters from here on: the output language is read before the service is moved into
  // the call. Only the text, clarification and timezone are moved out of params, so batch_id is
  // still intact for the parsing at the end.
  std::string prompt = integrations::reminder_draft_prompt(service->output_language);
  json::Value payload = integrations::reminder_draft_payload(
      std::move(params.clarification), integrations::local_now_text(now_of(world, core), *zone), std::move(params.text),
      std::move(params.timezone));
  // The lambda captures nothing and takes its data by value, so everything it uses across
  // suspensions lives in the coroutine's own frame. A chat function in the world replaces the
  // whole built-in path, fallback included.
  auto call = [](World world, domain::model::SummaryServiceConfig service, std::string prompt,
                 json::Value payload) -> boost::asio::awaitable<integrations::ChatResult> {
    if (world->chat) co_return co_await world->chat(std::move(service), std::move(prompt), std::move(payload));
    integrations::RequestLabels labels;
    labels.stage = std::string(integrations::kReminderDraftStage);
    co_return co_await integrations::chat_with_fallback(std::move(service), std::move(prompt), std::move(payload),
                                                        std::move(labels));
  };
  // One limit covers the complete exchange. With the default of 90 seconds, a first attempt that
  // takes 60 leaves 30 for the fallback.
  auto answer =
      co_await control::within(world->draft_limit, call(world, std::move(*service), std::move(prompt), std::move(payload)));
  // The result has two layers: the outer one is empty when the limit ran out, the inner one when
  // the chat itself failed. Each has its own text, and the reply may be read only after both
  // tests.
  if (!answer) co_return fail(Error::timeout(integrations::kDraftTimeoutText));
  if (!*answer) co_return fail(integrations::reminder_draft_failure_text(answer->error()));
  // The time is read again because the service may have taken a while. Plans are parsed against
  // the moment the reply arrived, not the one named in the payload.
  co_return integrations::parse_reminder_plans(**answer, params.batch_id, now_of(world, core));
}

Answer action_preview_reminders_from_text(const ActionCall& call, router::ReminderTextParams params, World world) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  // The result is not looked at until the second lock check has passed, so a history locked in the
  // meantime withholds the plans as well as the failure text.
  auto result = co_await draft(core, std::move(params), world);
  // The history may have been locked while the service answered.
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), call.context); !open) co_return std::unexpected(open.error());
  if (!result) co_return validation_error(result.error().message());
  co_return std::move(*result);
}

}  // namespace

// One immutable world is shared by the handlers that take it. Each call copies the pointer into
// the coroutine, which keeps the world alive independently of the table entry.
void add_reminder_actions(router::ActionTable& table, ReminderWorld reminder_world) {
  auto world = std::make_shared<const ReminderWorld>(std::move(reminder_world));
  table.add<Action::create_reminder>([world](const ActionCall& call, router::CreateReminderParams params) {
    return action_create_reminder(call, std::move(params), world);
  });
  // The two read handlers use no time or chat hook, so they are registered directly without a
  // world.
  table.add<Action::get_reminders>(action_get_reminders);
  table.add<Action::get_reminder_plans>(action_get_reminder_plans);
  table.add<Action::preview_reminder_batch>([world](const ActionCall& call, router::BatchParams params) {
    return action_preview_reminder_batch(call, std::move(params), world);
  });
  table.add<Action::create_reminder_batch>([world](const ActionCall& call, router::BatchParams params) {
    return action_create_reminder_batch(call, std::move(params), world);
  });
  table.add<Action::update_reminder_plan>([world](const ActionCall& call, router::UpdateReminderPlanParams params) {
    return action_update_reminder_plan(call, std::move(params), world);
  });
  table.add<Action::reminder_plan_action>([world](const ActionCall& call, router::ReminderPlanActionParams params) {
    return action_reminder_plan_action(call, std::move(params), world);
  });
  table.add<Action::preview_reminders_from_text>([world](const ActionCall& call, router::ReminderTextParams params) {
    return action_preview_reminders_from_text(call, std::move(params), world);
  });
}

}  // namespace vurn::app::actions
