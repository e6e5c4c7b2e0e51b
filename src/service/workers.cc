#include "service/workers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/automation/worker.h"
#include "app/core/app_core.h"
#include "app/core/presence/presence_check.h"
#include "app/core/presence/session_lock.h"
#include "app/live_sms/watcher.h"
#include "app/local_api/core_access.h"
#include "app/scheduler/calendar.h"
#include "app/scheduler/delivery.h"
#include "app/scheduler/mail.h"
#include "app/scheduler/notifications.h"
#include "app/scheduler/presence.h"
#include "app/scheduler/retention.h"
#include "app/scheduler/summary.h"
#include "app/scheduler/translation.h"
#include "integrations/speech/system_voice.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "platform/native/session.h"
#include "platform/native_host.h"
#include "platform/session/session_observer.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "service/core_stop.h"
#include "service/desktop_launch.h"
#include "service/executor.h"
#include "storage/stores/messages/snapshot.h"

namespace vurn::service {

namespace {

// Each worker is handed the core's services it uses, by pointers that share
// the core's ownership: a worker keeps the core alive while it runs.
using CorePtr = std::shared_ptr<app::core::AppCore>;

boost::asio::awaitable<void> presence_worker(CorePtr core) {
  app::scheduler::PresenceServices services{core->db,
                                            {core, &core->settings},
                                            {core, &core->delivery},
                                            {core, &core->refresh},
                                            core->tasks,
                                            {core, &core->stopping},
                                            *core,
                                            [core] { return app::core::verify_presence_with_camera(core); }};
  return app::scheduler::run_presence_scheduler(std::move(services), core->host, core->identity);
}

boost::asio::awaitable<void> calendar_worker(CorePtr core) {
  app::scheduler::CalendarServices services{core->db,
                                            {core, &core->settings},
                                            {core, &core->delivery},
                                            {core, &core->refresh},
                                            {core, &core->ingest},
                                            {core, &core->stopping},
                                            core->environment()};
  return app::scheduler::run_calendar_scheduler(std::move(services));
}

boost::asio::awaitable<void> delivery_worker(CorePtr core) {
  return app::scheduler::run_delivery(app::scheduler::delivery_services(core));
}

boost::asio::awaitable<void> summary_worker(CorePtr core) {
  return app::scheduler::run_summary_scheduler(app::scheduler::summary_services(core));
}

boost::asio::awaitable<void> translation_worker(CorePtr core) {
  return app::scheduler::run_translation(app::scheduler::summary_services(core));
}

boost::asio::awaitable<void> notification_worker(CorePtr core) {
  app::scheduler::NotificationServices services{core->db,
                                                {core, &core->settings},
                                                {core, &core->delivery},
                                                {core, &core->refresh},
                                                {core, &core->ingest},
                                                {core, &core->stopping},
                                                core->data_dir};
  return app::scheduler::run_notification_collector(std::move(services));
}

boost::asio::awaitable<void> retention_worker(CorePtr core) {
  app::scheduler::RetentionServices services{{core, &core->settings}, core->db};
  return app::scheduler::run_retention(std::move(services), {});
}

boost::asio::awaitable<void> live_sms_worker(CorePtr core) {
  app::live_sms::LiveSmsServices services{core->db,
                                          {core, &core->settings},
                                          {core, &core->delivery},
                                          {core, &core->refresh},
                                          {core, &core->ingest},
                                          {core, &core->operation_lock}};
  return app::live_sms::run_live_sms(std::move(services));
}

boost::asio::awaitable<void> automation_worker(CorePtr core) {
  app::automation::AutomationServices services{
      core->db, {core, &core->delivery}, core->permits.automation, core->tasks, {core, &core->stopping}};
  return app::automation::run_automation_worker(std::move(services));
}

boost::asio::awaitable<void> mail_scheduler(CorePtr core) {
  auto decide = [core](domain::model::Source source, domain::model::MailConfig config,
                       domain::model::MailMessage message, std::string key, app::live_mail::DecisionHooks hooks) {
    return app::live_mail::decide_new_mail(core->settings, core->db, std::move(source), std::move(config),
                                           std::move(message), std::move(key), std::move(hooks));
  };
  app::scheduler::MailWorkerServices services{core->db,
                                              {core, &core->delivery},
                                              {core, &core->refresh},
                                              {core, &core->ingest},
                                              core->tasks,
                                              {core, &core->stopping},
                                              core->environment(),
                                              std::move(decide)};
  return app::scheduler::run_mail_scheduler(std::move(services));
}

}  // namespace

std::array<WorkerPlace, 11> worker_places() {
  return {{
      {"run_presence_scheduler", &presence_worker},
      {"run_calendar_scheduler", &calendar_worker},
      {"run_delivery", &delivery_worker},
      {"run_summary_scheduler", &summary_worker},
      {"run_translation", &translation_worker},
      {"run_notification_collector", &notification_worker},
      {"run_retention", &retention_worker},
      {"run_live_sms", &live_sms_worker},
      {"run_automation_worker", &automation_worker},
      {"run_mail_scheduler", &mail_scheduler},
      {"serve_local_api", &app::local_api::serve_local_api},
  }};
}

std::vector<std::string_view> start_workers(const std::shared_ptr<app::core::AppCore>& core) {
  std::vector<std::string_view> started;
  for (const WorkerPlace& place : worker_places()) {
    if (!place.run) continue;
    if (core->tasks->spawn(place.run(core))) started.push_back(place.name);
  }
  return started;
}

namespace {

boost::asio::awaitable<void> prepare_voice(CorePtr core) {
  auto settings = co_await core->settings.copy();
  if (!settings || settings->speech.provider != "system") co_return;
  co_await runtime::run_blocking([] {
    integrations::speech::prepare_system_voice();
    return true;
  });
}

}  // namespace

void prepare_system_voice(const std::shared_ptr<app::core::AppCore>& core) {
  // Dropped once the core is stopping, when no text will come.
  (void)core->tasks->spawn(prepare_voice(core));
}

namespace {

boost::asio::awaitable<void> settle_counts(CorePtr core) {
  // The window's first reads at a log-in come right after the start: they
  // do not share the database thread with the count's steps.
  const runtime::Clock& clock = core->clock();
  co_await clock.wait_until(clock.steady_now() + kJobCountsSettleDelay);
  auto corrected = co_await storage::db_messages::settle_job_counts(core->db);
  platform::discard_result("settle_job_counts", corrected);
  // What was shown before the count ended is read again.
  if (corrected && *corrected) core->notify_changed();
}

}  // namespace

void settle_job_counts(const std::shared_ptr<app::core::AppCore>& core) {
  (void)core->tasks->spawn(settle_counts(core));
}

CoreStopParts core_stop_parts(std::shared_ptr<app::core::AppCore> core) {
  CoreStopParts parts;
  parts.tasks = core->tasks;
  parts.audio = std::shared_ptr<app::playback::AudioWorker>(core, &core->audio);
  parts.db = core->db;
  parts.begin_stop = [core = std::move(core)] { return core->begin_stop(); };
  return parts;
}

void start_session_observer(const std::shared_ptr<app::core::AppCore>& core) {
  // logind's PrepareForShutdown ends the session like SIGTERM: on the main thread.
  platform::native::session_observer().set_shutdown_callback([] {
    platform::log(platform::LogLevel::info, kServiceTarget,
                  "SERVICE_STOP_REQUESTED;" + platform::log_field("by", "system_shutdown"));
    platform::discard_result("dispatch", platform::NativeHost::dispatch([] { platform::NativeHost::end_session(); }));
  });
  vurn_win_session_observer_start();
  app::core::install_session_callbacks(core);
}

namespace {

boost::asio::awaitable<void> run_gui_launch(domain::installation::LaunchSpec launch,
                                            std::shared_ptr<const platform::SystemState> system_state) {
  // Started with the session observer: until it has learnt the session, a
  // reading says "locked" and the launch would be refused.
  const auto until = std::chrono::steady_clock::now() + kSessionKnownWait;
  while (!system_state->known() && std::chrono::steady_clock::now() < until) {
    co_await runtime::sleep_for(kSessionKnownPoll);
  }
  auto launching = [launch = std::move(launch), system_state] {
    return launch_desktop_client(launch, *system_state);
  };
  auto outcome = co_await runtime::run_blocking(std::move(launching));
  if (!outcome || !*outcome) {
    platform::log(platform::LogLevel::warn, kServiceTarget, "GUI_LAUNCH_FAILED; detail=redacted");
  }
}

}  // namespace

void launch_gui(const boost::asio::any_io_executor& executor, domain::installation::LaunchSpec launch,
                std::shared_ptr<const platform::SystemState> system_state) {
  boost::asio::co_spawn(boost::asio::make_strand(executor), run_gui_launch(std::move(launch), std::move(system_state)),
                        boost::asio::detached);
}

}  // namespace vurn::service
