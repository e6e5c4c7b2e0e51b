#pragma once
// New mail: one scheduler that keeps exactly one worker per enabled mail
// source, and the worker, which polls the source's folders over IMAP, stores
// and decides every new mail, hands it to ingestion, moves each folder's
// cursor only after all its mail went through, and then waits for new mail
// or backs off. Async tasks on the shared runtime; IMAP work runs on
// threads of its own.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_service.h"
#include "app/live_mail/decide.h"
#include "app/tasks/task_registry.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_message.h"
#include "domain/model/source.h"
#include "integrations/mail/new_mail_watch.h"
#include "runtime/async_guarded.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::storage {
class Environment;
}

namespace vurn::app::scheduler {

inline constexpr std::string_view kMailWorkerTarget = "vurn_desktop_lib::app::scheduler::mail_worker";
inline constexpr const char* kMailStoreFailedText = "消息保存失败，将重试；邮箱游标未推进";
inline constexpr const char* kBaselineSetText = "已建立新邮件监听，历史邮件不播报";
inline constexpr const char* kConnectedText = "已连接，等待新邮件";
// Passes in a row that one mail's unreadable content stops before the mail is
// passed over.
inline constexpr std::uint32_t kUnreadablePassesBeforePassingOver = 3;

// The decision on a newly fetched mail (live_mail::decide_new_mail on the
// core): the source, the folder's configuration, the mail, its cache key and
// the decision's hooks.
using MailDecide = std::function<boost::asio::awaitable<Result<live_mail::MailDecision>>(
    domain::model::Source, domain::model::MailConfig, domain::model::MailMessage, std::string,
    live_mail::DecisionHooks)>;

// The core's services the scheduler and its workers use. Each pointer
// shares the core's ownership (an aliasing pointer), and `decide` holds the
// core, so a worker keeps the core alive.
struct MailWorkerServices {
  storage::Database db;                             // its clock is the core's
  std::shared_ptr<core::DeliveryService> delivery;  // the source status
  std::shared_ptr<core::RefreshService> refresh;    // the mail waits and the refresh generation
  std::shared_ptr<core::IngestDoor> ingest;
  std::shared_ptr<tasks::TaskRegistry> tasks;       // the workers' tasks
  std::shared_ptr<const std::atomic<bool>> stopping;
  std::shared_ptr<storage::Environment> environment;  // the mail credentials
  MailDecide decide;

  const runtime::Clock& clock() const { return *db.clock(); }
};

// What the worker reaches outside the core; tests replace them.
struct MailWorkerHooks {
  // The folder's configuration, its cursor and the UID to pass over.
  using Poll = std::function<boost::asio::awaitable<Result<integrations::mail::BaselineResult>>(
      domain::model::MailConfig, std::optional<domain::model::MailCursor>, std::optional<std::uint32_t>)>;
  using Wait = std::function<boost::asio::awaitable<Result<integrations::mail::IdleOutcome>>(
      domain::model::MailConfig, std::uint64_t seconds, std::uint64_t snapshot)>;
  using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)>;

  Poll poll;    // empty: fetch_new_mail
  Wait wait;    // empty: wait_for_new_mail with the core's registrations
  Sleep sleep;  // empty: the runtime's timer
  // The longest wait for new mail; empty: 60 seconds, 30 with several folders.
  std::optional<std::uint64_t> wait_seconds;
  live_mail::DecisionHooks decision;
  std::chrono::steady_clock::duration tick = std::chrono::seconds(3);
};

using InFlightSources = std::shared_ptr<runtime::AsyncGuarded<std::set<std::string>>>;

// The worker of one source; ends when the source is gone, disabled or has
// an invalid configuration.
boost::asio::awaitable<void> mail_worker(MailWorkerServices services, std::string source_id,
                                         MailWorkerHooks hooks = {});

// mail_worker, then the source leaves the in-flight set.
boost::asio::awaitable<void> run_mail_pass(MailWorkerServices services, InFlightSources in_flight,
                                           std::string source_id, MailWorkerHooks hooks = {});

boost::asio::awaitable<void> run_mail_scheduler(MailWorkerServices services, MailWorkerHooks hooks = {});

}  // namespace vurn::app::scheduler
