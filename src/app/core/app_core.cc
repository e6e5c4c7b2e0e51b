#include "app/core/app_core.h"

#include "app/core/presence/presence_services.h"
#include "app/core/providers/available_voices.h"
#include "app/core/providers/provider_config.h"
#include "app/core/secrets/credential_cleanup.h"
#include "app/core/secrets/secret_services.h"
#include "app/core/settings_update/settings_update.h"
#include "app/mail/mail_services.h"
#include "app/playback/player_context.h"

#include <utility>

#include "platform/native/popup.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/token_cache.h"

namespace vurn::app::core {

namespace {

StatusMirror initial_mirror(const domain::model::Settings& settings, const DeliveryState& delivery) {
  StatusMirror mirror;
  mirror_settings(mirror, settings);
  mirror_delivery(mirror, delivery);
  return mirror;
}

}  // namespace

AppCore::AppCore(Parts parts)
    : runtime(std::move(parts.runtime)),
      db(std::move(parts.db)),
      audio(std::move(parts.audio)),
      audio_output(parts.options.audio_output),
      data_dir(std::move(parts.options.data_dir)),
      logs_dir(std::move(parts.options.logs_dir)),
      resources_dir(std::move(parts.options.resources_dir)),
      env_path(std::move(parts.options.env_path)),
      face_embedder(std::move(parts.options.face_embedder)),
      identity(std::move(parts.options.identity)),
      tasks(std::make_shared<tasks::TaskRegistry>(runtime, db.clock())),
      host(std::move(parts.options.host)),
      settings(parts.settings, initial_mirror(parts.settings, parts.delivery)),
      delivery(std::move(parts.delivery), settings.value.muted, host),
      ingest(db, settings, delivery, stopping),
      environment_(std::move(parts.environment)) {
  // The end of a playback wakes the delivery worker, which takes the next job.
  audio.on_played_out([this] { delivery.wake.notify_one(); });
  delivery.set_release_hook([this](const DeliveryState& state) {
    if (auto mirror = settings.status_mirror.lock()) mirror_delivery(**mirror, state);
  });
}

AppCore::~AppCore() { audio.on_played_out(nullptr); }

boost::asio::awaitable<void> AppCore::begin_stop() {
  stopping.exchange(true);
  audio.set_muted(true);
  audio.interrupt();
  tasks->abort_all();
  if (auto state = co_await delivery.lock()) {
    DeliveryState& d = **state;
    d.stopping = true;
    d.muted = true;
    d.presence.locked = true;
    d.set_presence(domain::model::UserPresence::stopping, kStoppingReasonText, clock().now_ms());
    d.relock_history();
    d.drop_verification_token();
    ++d.verification_generation;
    d.camera_check_wanted = false;
  }
  refresh.request();
  (void)vurn_win_set_sms_code_copy(0);
  notify_changed();
}

boost::asio::awaitable<Result<runtime::LockGuard>> await_core_lock(AppCore& core) {
  co_return co_await core.operation_lock.lock();
}

boost::asio::awaitable<void> mirror_sources(AppCore& core) {
  // Stored on the database thread, so that views land in the order of the writes.
  (void)co_await core.db.call([&core](storage::sqlite::Connection& connection) -> Result<void> {
    auto sources = storage::db_sources::load_sources(connection);
    if (!sources) return std::unexpected(sources.error());
    bool sms = false;
    for (const auto& source : *sources) sms = sms || (source.enabled && source.kind == domain::model::SourceKind::sms);
    if (auto mirror = core.settings.status_mirror.lock()) (*mirror)->sms_source_enabled = sms;
    // The token check's rows too, so that the local API's first requests
    // after a start or a source change need not wait for this thread.
    (void)storage::db_sources::lookup_and_keep(connection, core.db.source_cache(), "");
    return {};
  });
}

boost::asio::awaitable<void> sources_changed(AppCore& core) {
  co_await mirror_sources(core);
  core.refresh.mail_changed.notify_all();
}

// The services of the modules, made from the core in one place.

ProviderServices::ProviderServices(AppCore& core)
    : operation_lock(core.operation_lock), settings(core.settings), db(core.db) {}

VoiceListServices::VoiceListServices(AppCore& core) : providers(core), delivery(core.delivery) {}

SecretServices::SecretServices(AppCore& core)
    : operation_lock(core.operation_lock),
      settings(core.settings),
      delivery(core.delivery),
      refresh(core.refresh),
      db(core.db) {}

CredentialCleanupServices::CredentialCleanupServices(const std::shared_ptr<AppCore>& core)
    : db(core, &core->db), stopping(core, &core->stopping), tasks(core->tasks) {}

SettingsUpdateServices::SettingsUpdateServices(AppCore& core)
    : db(core.db),
      settings(core.settings),
      delivery(core.delivery),
      refresh(core.refresh),
      audio(core.audio),
      host(core.host),
      environment_config(core.environment()),
      stopping(core.stopping) {}

PresenceServices::PresenceServices(const std::shared_ptr<AppCore>& core)
    : delivery(core, &core->delivery),
      audio(core->audio),
      settings(core->settings),
      db(core->db),
      stopping(core->stopping),
      tasks(*core->tasks),
      resources_dir(core->resources_dir),
      identity(core->identity),
      face_embedder(core->face_embedder) {}

}  // namespace vurn::app::core

namespace vurn::app::mail {

MailServices mail_services(core::AppCore& core) {
  return MailServices{core.db, core.settings, core.delivery, core.permits, core.environment()};
}

}  // namespace vurn::app::mail

namespace vurn::app::playback {

PlayerContext::PlayerContext(core::AppCore& core)
    : delivery(core.delivery), audio(core.audio), settings(core.settings), db(core.db), stopping(core.stopping) {}

}  // namespace vurn::app::playback
