#include "service/workers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/automation/worker.h"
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
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "platform/native/session.h"
#include "platform/native_host.h"
#include "platform/session/session_observer.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "service/desktop_launch.h"
#include "service/executor.h"

namespace vurn::service {

std::array<WorkerPlace, 11> worker_places() {
  return {{
      {"run_presence_scheduler", &app::scheduler::run_presence_scheduler},
      {"run_calendar_scheduler", &app::scheduler::run_calendar_scheduler},
      {"run_delivery",
       [](std::shared_ptr<app::core::AppCore> core) {
         return app::scheduler::run_delivery(app::scheduler::delivery_services(core));
       }},
      {"run_summary_scheduler",
       [](std::shared_ptr<app::core::AppCore> core) {
         return app::scheduler::run_summary_scheduler(app::scheduler::summary_services(core));
       }},
      {"run_translation",
       [](std::shared_ptr<app::core::AppCore> core) {
         return app::scheduler::run_translation(app::scheduler::summary_services(core));
       }},
      {"run_notification_collector", &app::scheduler::run_notification_collector},
      {"run_retention",
       [](std::shared_ptr<app::core::AppCore> core) {
         app::scheduler::RetentionServices services{{core, &core->settings}, core->db};
         return app::scheduler::run_retention(std::move(services), {});
       }},
      {"run_live_sms", &app::live_sms::run_live_sms},
      {"run_automation_worker", &app::automation::run_automation_worker},
      {"run_mail_scheduler", &app::scheduler::run_mail_scheduler},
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

void start_session_observer(const std::shared_ptr<app::core::AppCore>& core) {
  // logind's PrepareForShutdown ends the session like SIGTERM: on the main thread.
  platform::native::session_observer().set_shutdown_callback([] {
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
