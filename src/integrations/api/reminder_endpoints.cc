/*
 * Turns gated API requests into reads and writes of reminder plans, and the outcomes into JSON
 * replies. Each handler takes what it needs from the request, awaits the store and answers a store
 * failure with that failure's message. They all dereference request.source without a check, so
 * they must run behind the stage that attaches it. The two that write call notify_changed only
 * once the store has reported success.
 */
#include "integrations/api/reminder_endpoints.h"

#include "domain/json/record.h"
#include "domain/model/reminder.h"
#include "integrations/api/json_body.h"
#include "integrations/api/message_endpoints.h"
#include "platform/clock/wall_clock.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/reminders/plans.h"

#include <string_view>
#include <utility>
#include <vector>

namespace vurn::integrations::api {

namespace json = domain::json;
namespace reminders = storage::db_reminders;

namespace {

// An empty list still gives the "plans" member, holding an empty array.
json::Value plans_reply(const std::vector<domain::model::Plan>& plans) {
  json::Array out;
  for (const auto& plan : plans) out.push_back(json::to_value(plan));
  return json::Value(json::Object{{"plans", json::Value(std::move(out))}});
}

}  // namespace

boost::asio::awaitable<Response> api_create_reminder_batch(std::shared_ptr<ApiState> state, ApiRequest request) {
  auto batch = read_json_body<domain::model::Batch>(request);
  if (!batch) co_return std::move(batch.error());
  // Taken while the batch is still whole; the closure below moves it away.
  std::string fingerprint = domain::model::batch_fingerprint(*batch);
  // One job, so that the source's last-received time is committed with the
  // batch; a failure of that write leaves the batch stored as without it.
  auto body = [source_id = request.source->id, batch = std::move(*batch), fingerprint = std::move(fingerprint),
               now_ms = platform::unix_now_ms()](storage::sqlite::Connection& connection) mutable {
    // source_id is passed as it stands, not moved, because the time update below needs it again.
    auto plans = reminders::create_reminder_batch_body(connection, source_id, std::move(batch), fingerprint, now_ms,
                                                       std::nullopt);
    // A refused batch returns here, before the source's last-received time is touched.
    if (!plans) return plans;
    auto noted = [&source_id](storage::sqlite::Connection& c) { return record_source_last_received(c, source_id); };
    storage::discard_result("alongside_write", storage::sqlite::within_savepoint(connection, noted));
    return plans;
  };
  auto plans = co_await state->core->database().call(std::move(body));
  if (!plans) {
    // A conflict becomes 409; every other error of the job becomes 400, whatever its kind.
    const Status status = plans.error().is(ErrorKind::conflict) ? Status::conflict : Status::bad_request;
    co_return api_error_reply(status, plans.error().message());
  }
  state->core->notify_changed();
  co_return json_reply(Status::created, plans_reply(*plans));
}

boost::asio::awaitable<Response> api_list_reminders(std::shared_ptr<ApiState> state, ApiRequest request) {
  auto plans = co_await reminders::list_reminder_plans(state->core->database(), request.source->id);
  // Listing takes no input beyond the source, so a failure here is answered as 500, where the
  // writing handlers answer 400.
  if (!plans) co_return api_error_reply(Status::internal_server_error, plans.error().message());
  co_return json_reply(Status::ok, plans_reply(*plans));
}

boost::asio::awaitable<Response> api_reminder_plan_action(std::shared_ptr<ApiState> state, ApiRequest request,
                                                          std::string id) {
  auto body = read_json_body<json::Value>(request);
  if (!body) co_return std::move(body.error());
  // Stays empty for a body such as [] or {"action": 5}; both are valid JSON, so they pass the read
  // above and leave the refusal to the store.
  std::string action;
  if (body->is_object()) {
    auto member = body->as_object().find("action");
    if (member != body->as_object().end() && member->second.is_string()) action = member->second.as_string();
  }
  auto plan = co_await reminders::reminder_plan_action(state->core->database(), std::move(id), std::move(action),
                                                       request.source->id, platform::unix_now_ms());
  if (!plan) co_return api_error_reply(Status::bad_request, plan.error().message());
  state->core->notify_changed();
  co_return json_reply(Status::ok, json::to_value(*plan));
}

}  // namespace vurn::integrations::api
