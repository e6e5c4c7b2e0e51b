/*
 * Adapts the shared AppCore and an optional session runtime to the interface the router calls, and
 * packs that adapter, the action table and the router into one object the service host can hold.
 * Simple calls forward straight to the core; those that look at delivery state first await its
 * lock, and a lock that fails is read as nothing to report. The last two sections bundle parts of
 * the same core for the snapshot and scheduler code.
 */
#include "app/router/core_services.h"

#include <memory>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/settings_update/settings_update.h"
#include "app/health/health_report.h"
#include "app/history/history_guard.h"
#include "app/router/release_table.h"
#include "app/scheduler/delivery_services.h"
#include "app/scheduler/summary_services.h"
#include "app/snapshot/build_snapshot.h"
#include "app/snapshot/capabilities.h"
#include "platform/native/session.h"
#include "platform/session/session_observer.h"
#include "domain/json/record.h"

namespace vurn::app::router {

namespace json = domain::json;

CoreServices::CoreServices(std::shared_ptr<core::AppCore> core, std::shared_ptr<SessionRuntime> session)
    : core_(std::move(core)), session_(std::move(session)) {}

const storage::Database& CoreServices::database() const { return core_->db; }
core::SettingsService* CoreServices::settings() { return &core_->settings; }
core::DeliveryService* CoreServices::delivery() { return &core_->delivery; }

bool CoreServices::stopping() const { return core_->is_stopping(); }

boost::asio::awaitable<void> CoreServices::begin_stop() { co_await core_->begin_stop(); }

void CoreServices::notify_changed() { core_->notify_changed(); }

boost::asio::awaitable<Result<void>> CoreServices::history_unlocked(const control::RequestContext& context) {
  co_return co_await history::history_unlocked(core_->delivery, core_->clock(), &context);
}

boost::asio::awaitable<void> CoreServices::release_connection(const control::ConnectionId& id) {
  // The unlock is part of the state this lock guards, so it is dropped while the lock is held. If
  // the lock cannot be had, nothing is forgotten and the caller is not told.
  auto state = co_await core_->delivery.lock();
  if (state) history::forget_history_unlock((*state)->history_lock, id);
}

boost::asio::awaitable<std::optional<std::string>> CoreServices::playing_job() {
  auto state = co_await core_->delivery.lock();
  // Status and job id are read under one hold of the lock, so the id belongs to the playback that
  // was seen. A failed lock gives the same empty answer as a player that is not playing.
  if (!state || (*state)->player.status != domain::model::PlayerStatus::playing) co_return std::nullopt;
  co_return (*state)->player.job_id;
}

boost::asio::awaitable<json::Value> CoreServices::health_report(bool workers_enabled) {
  health::HealthInputs in;
  in.workers_enabled = workers_enabled;
  in.stopping = core_->is_stopping();
  // Without a session runtime the host status is an empty object, not null.
  in.host_status = session_ ? session_->runtime_status() : json::Value(json::Object{});
  // From the status mirror: service status waits for no lock a database
  // call holds, nor for the database.
  if (auto mirror = core_->settings.status_mirror.lock()) {
    const core::StatusMirror& m = **mirror;
    in.server_enabled = m.server_enabled;
    in.camera_assist_enabled = m.camera_assist_enabled;
    in.notifications_enabled = m.notifications_enabled;
    in.sms_source_enabled = m.sms_source_enabled;
    in.unavailable_components = m.unavailable_components;
    in.api_running = m.api_running;
    in.api_error = m.api_error;
    in.camera_permission = m.camera_permission;
    in.identity_storage_error = m.identity_storage_error;
    in.notification_status = m.notification_status;
    in.sms_status = m.sms_status;
    // Either flag is enough: with the core stopping and a mirror that still says false, the result
    // stays true. A plain assignment here would let the mirror undo what the core reported above.
    in.stopping = in.stopping || m.stopping;
  }
  const platform::SessionObserver& observer = platform::native::session_observer();
  // A session that is not followed counts as a problem only once the observer has started and is
  // ready; before that, no conclusion is drawn.
  if (observer.started() && observer.ready() && !observer.session_followed()) {
    in.session_problem = "No login session of this user was found";
  }
  // The report has to exist before the reasons are added, because they are worked out from both
  // the inputs and the finished report.
  json::Value report = health::health_report(in);
  // What makes the state "degraded", named: the state alone says only that.
  report.set("reasons", health::degraded_reasons(in, report));
  co_return report;
}

boost::asio::awaitable<json::Value> CoreServices::diagnostics() {
  // These starting values are also the answer when the lock fails: a null address, not running,
  // and capabilities built from a null notification status.
  json::Value bound;
  bool running = false;
  json::Value notification_status;
  {
    // The inner block ends the hold on the delivery lock before the answer is put together; what
    // is needed later is taken out into the locals first.
    auto state = co_await core_->delivery.lock();
    if (state) {
      if ((*state)->api_bound) bound = json::to_value(*(*state)->api_bound);
      running = (*state)->api_running;
      notification_status = (*state)->notification_status;
    }
  }
  co_return json::Value(json::Object{
      {"api_bound", std::move(bound)},
      {"api_running", json::Value(running)},
      {"capabilities", snapshot::snapshot_capabilities(notification_status)},
      {"data_dir", json::Value(core_->data_dir.string())},
      {"log_dir", json::Value(core_->logs_dir.string())},
  });
}

boost::asio::awaitable<Result<void>> CoreServices::open_gui() {
  if (!session_) co_return fail("GUI client path is not configured");
  co_return co_await session_->open_desktop();
}

namespace {

// Keeps the router's services and table alive as long as the router.
class ServiceRouter final : public control::RequestHandler {
 public:
  ServiceRouter(std::shared_ptr<core::AppCore> core, std::shared_ptr<SessionRuntime> session, RouterSettings settings)
      : services_(std::move(core), std::move(session)),
        actions_(release_action_table()),
        router_(services_, actions_, std::move(settings)) {}

  // The three overrides are plain functions that hand back the router's own awaitable, so the
  // references they receive must stay valid until the caller has finished awaiting.
  boost::asio::awaitable<control::RouterAnswer> handle_request(const control::ControlRequest& request,
                                                               const control::RequestContext& context) override {
    return router_.handle_request(request, context);
  }
  boost::asio::awaitable<bool> history_unlocked(const control::RequestContext& context) override {
    return router_.history_unlocked(context);
  }
  boost::asio::awaitable<void> release_connection(const control::ConnectionId& id) override {
    return router_.release_connection(id);
  }

 private:
  // The order of these members matters: they are built from top to bottom, and router_ is given
  // the two above it. Destruction runs the other way, so the router goes first.
  CoreServices services_;
  ActionTable actions_;
  Router router_;
};

}  // namespace

std::shared_ptr<control::RequestHandler> make_service_router(std::shared_ptr<core::AppCore> core,
                                                             std::shared_ptr<SessionRuntime> session,
                                                             RouterSettings settings) {
  return std::make_shared<ServiceRouter>(std::move(core), std::move(session), std::move(settings));
}

}  // namespace vurn::app::router

namespace vurn::app::snapshot {

// Takes the core by plain reference and claims no share in it, so the caller has to keep the core
// alive while the bundle is in use. The host is passed as a bare pointer, null when the core holds
// none.
SnapshotServices snapshot_services(core::AppCore& core) {
  return SnapshotServices{core.operation_lock, core.settings, core.delivery, core.refresh, core.db.urgent(),
                          core.environment(), core.logs_dir, core.env_path, core.host.get()};
}

}  // namespace vurn::app::snapshot

namespace vurn::app::scheduler {

// The {core, &member} pairs point at one part of the core but share ownership of the whole, so a
// holder of the operation lock, say, keeps the entire core alive. The read memo is made anew on
// each call, for the database file under the data directory.
SummaryServices summary_services(const std::shared_ptr<core::AppCore>& core) {
  return {core->db,
          {core, &core->settings},
          {core, &core->delivery},
          {core, &core->permits},
          {core, &core->operation_lock},
          core->tasks,
          std::make_shared<const storage::ReadMemo>(core->data_dir / storage::kDatabaseFileName)};
}

DeliveryServices delivery_services(const std::shared_ptr<core::AppCore>& core) {
  // The callback captures the shared pointer by value, so the core lives at least as long as the
  // callback does.
  auto mute = [core](domain::json::Value patch) { return core::set_mute_state(*core, std::move(patch)); };
  return {playback::PlayerContext(*core), {core, &core->operation_lock}, core->tasks, std::move(mute)};
}

}  // namespace vurn::app::scheduler
