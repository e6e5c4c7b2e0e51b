#include "app/local_api/core_access.h"

#include "app/core/app_core.h"
#include "app/playback/job_actions.h"
#include "integrations/api/listener.h"

#include <utility>

namespace vurn::app::local_api {

namespace api = integrations::api;
using domain::model::ServerSettings;

namespace {

class CoreAccess final : public api::LocalApiCore {
 public:
  explicit CoreAccess(std::shared_ptr<core::AppCore> core) : core_(std::move(core)) {}

  boost::asio::any_io_executor runtime_executor() override { return core_->runtime; }
  bool stopping() const override { return core_->is_stopping(); }
  const storage::Database& database() const override { return core_->db; }
  const runtime::Clock& clock() const override { return core_->clock(); }

  boost::asio::awaitable<ServerSettings> server_settings() override {
    auto settings = co_await core_->settings.copy();
    // Settings that cannot be read (a broken lock) serve nothing.
    if (!settings) co_return ServerSettings{false, "127.0.0.1", 17654};
    co_return std::move(settings->server);
  }

  runtime::WatchReceiver<ServerSettings> server_settings_writes() override {
    return core_->settings.server_settings_writes.receiver;
  }

  boost::asio::awaitable<void> change_api_status(std::function<void(api::ApiStatus&)> change) override {
    auto state = co_await core_->delivery.lock();
    if (!state) co_return;
    api::ApiStatus status{(*state)->api_running, (*state)->api_bound, (*state)->api_error};
    change(status);
    (*state)->api_running = status.running;
    (*state)->api_bound = std::move(status.bound);
    (*state)->api_error = std::move(status.error);
  }

  // From the status mirror: health waits for no lock a database call holds.
  boost::asio::awaitable<api::HealthInputs> health_inputs() override {
    api::HealthInputs inputs;
    if (auto mirror = core_->settings.status_mirror.lock()) {
      const core::StatusMirror& m = **mirror;
      inputs.settings_muted = m.settings_muted;
      inputs.muted_until = m.muted_until;
      inputs.output_muted = m.output_muted;
      inputs.pause_flag = m.paused;
      inputs.player_state = m.player_status;
    }
    co_return inputs;
  }

  void notify_changed() override { core_->notify_changed(); }

  boost::asio::awaitable<Result<domain::model::Job>> ensure_running(domain::model::Incoming incoming,
                                                                   domain::model::Source source, std::string kind,
                                                                   std::optional<std::string> key,
                                                                   storage::db_jobs::AlongsideWrite alongside) override {
    auto outcome = co_await core_->ingest.ensure_running(std::move(incoming), std::move(source), std::move(key),
                                                  std::move(kind), std::nullopt, std::move(alongside));
    if (!outcome) co_return std::unexpected(outcome.error());
    co_return std::move(outcome->job);
  }

  boost::asio::awaitable<Result<void>> run_job_action(std::string job_id, std::string action) override {
    co_return co_await playback::run_job_action(*core_, core_->ingest, std::move(job_id), std::move(action), false);
  }

 private:
  std::shared_ptr<core::AppCore> core_;
};

}  // namespace

std::shared_ptr<api::LocalApiCore> local_api_core(std::shared_ptr<core::AppCore> core) {
  return std::make_shared<CoreAccess>(std::move(core));
}

boost::asio::awaitable<void> serve_local_api(std::shared_ptr<core::AppCore> core) {
  co_await api::serve_local_api(local_api_core(std::move(core)));
}

}  // namespace vurn::app::local_api
