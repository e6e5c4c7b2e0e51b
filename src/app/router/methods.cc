// The dotted methods the router serves itself: service status, diagnostics,
// the settings, the credential status and the operations methods.

#include <utility>

#include "app/core/settings_service.h"
#include "app/core/secrets/credential_status.h"
#include "app/core/settings_update/settings_update.h"
#include "app/router/action_params.h"
#include "app/router/control_errors.h"
#include "app/router/router.h"
#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/stores/operations/lifecycle.h"
#include "storage/stores/settings/revision.h"

namespace vurn::app::router {

namespace json = domain::json;
namespace ops = storage::db_operations;
using control::RouterAnswer;

// Answers without testing whether the history is unlocked, unlike the other methods below, so a
// client whose history is locked still gets the service state.
boost::asio::awaitable<RouterAnswer> Router::service_status() {
  json::Value report = co_await core_.health_report(settings_.workers_enabled);
  report.set("protocol", json::Value(1));
  report.set("workers_enabled", json::Value(settings_.workers_enabled));
  // The Windows facilities of the report each have their Linux stand-in
  // here, so none is unavailable; what is missing on this machine shows in
  // the capabilities, which alone make the state "degraded" (each named,
  // with what keeps it from ready, in "reasons").
  report.set("stand_ins", json::Value(json::Object{{"windows_installation", json::Value("systemd_user_unit")},
                                                   {"windows_native_acceptance", json::Value("linux_native_layer")}}));
  report.set("unavailable", json::Value(json::Array{}));
  co_return report;
}

// The pattern of the client queries below: test the history lock, do the work, test it again
// before answering. The work suspends at each co_await, and the history may be locked meanwhile.
// Without the second test the answer would still go out to a client that has lost its right to
// read it.
boost::asio::awaitable<RouterAnswer> Router::diagnostics(const control::RequestContext& context) {
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  json::Value answer = co_await core_.diagnostics();
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  co_return answer;
}

boost::asio::awaitable<RouterAnswer> Router::settings_get(const control::RequestContext& context) {
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  // A missing service, a lock that could not be had and an unreadable revision give the client the
  // same storage error.
  core::SettingsService* service = core_.settings();
  if (service == nullptr) co_return storage_unavailable("Settings query failed");
  // The write lock keeps the revision and the settings together.
  auto guard = co_await core::await_settings_lock(*service);
  if (!guard) co_return storage_unavailable("Settings query failed");
  auto revision = co_await storage::db_settings::settings_revision(core_.database());
  if (!revision) co_return storage_unavailable("Settings query failed");
  // The public value is built while the guard is held, so it belongs to the revision read just
  // above. The guard lives until the coroutine ends, so the second history test also runs under
  // the lock.
  json::Value settings = core::public_settings_value(*guard->settings);
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  co_return json::Value(json::Object{{"revision", json::Value(*revision)}, {"settings", std::move(settings)}});
}

boost::asio::awaitable<RouterAnswer> Router::secrets_status(const control::RequestContext& context) {
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  core::AppCore* app = core_.app_core();
  if (app == nullptr) co_return storage_unavailable("Credential status unavailable");
  // Works on its own copy of the settings, which is then moved into the query, so no settings
  // guard is held here while the credentials are looked up.
  auto settings = co_await core_.settings()->copy();
  if (!settings) co_return storage_unavailable("Credential status unavailable");
  auto status = co_await core::managed_credential_status(*app, std::move(*settings));
  // The lock test comes before the test of the result: if the history was locked meanwhile, the
  // client hears that and not whether the lookup failed.
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  if (!status) co_return storage_unavailable("Credential status unavailable");
  co_return std::move(*status);
}

// Serves both "operations.get" and "operations.cancel"; `cancel` chooses the store call, and the
// checks and the answer are shared. A cancellation therefore answers with the record that the
// store hands back.
boost::asio::awaitable<RouterAnswer> Router::operation_by_id(const control::ControlRequest& request,
                                                             const control::RequestContext& context, bool cancel) {
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  const json::Value* id = request.params.find("id");
  if (!id || !id->is_string()) co_return protocol_error(kOperationIdRequired);
  const storage::Database& db = core_.database();
  // Two layers: the outer result tells whether the store call worked, the inner optional whether
  // it gave a record.
  Result<std::optional<ops::OperationRecord>> record;
  if (cancel) {
    record = co_await ops::cancel_operation(db, id->as_string());
    // Announced before the second lock test, because the store call has already succeeded even
    // when its answer is then withheld. The test looks at the outer result alone, so an id without
    // a record also notifies.
    if (record) core_.notify_changed();
  } else {
    record = co_await ops::get_operation(db, id->as_string());
  }
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  if (!record) co_return storage_unavailable("Operation query failed");
  // An id without a record is no error: the client gets an empty value and can tell it from a
  // failed query.
  if (!*record) co_return json::Value();
  co_return json::to_value(**record);
}

boost::asio::awaitable<RouterAnswer> Router::list_operations(const control::ControlRequest& request,
                                                             const control::RequestContext& context) {
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  // The params are parsed before the store is touched, so a malformed filter, cursor or limit ends
  // here with its own error.
  auto query = json::from_value<OperationQuery>(request.params);
  if (!query) co_return protocol_error(kInvalidOperationQuery);
  auto page = co_await ops::list_operations(core_.database(), std::move(query->state), std::move(query->before),
                                            query->limit);
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  if (!page) co_return protocol_error(kOperationQueryUnavailable);
  json::Array items;
  for (const auto& record : page->items) items.push_back(json::to_value(record));
  // Stays an empty value when the store reports no further page. Otherwise it becomes an array of
  // the two parts of the cursor, in the order first, second, for the client to continue from.
  json::Value next;
  if (page->next) next = json::Value(json::Array{json::Value(page->next->first), json::Value(page->next->second)});
  co_return json::Value(json::Object{{"items", json::Value(std::move(items))}, {"next", std::move(next)}});
}

}  // namespace vurn::app::router
