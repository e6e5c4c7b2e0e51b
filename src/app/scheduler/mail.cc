/*
 * Keeps one long-running worker per enabled mail source and turns new messages into ingested
 * events. On each tick the scheduler starts workers for sources that have none, using a shared set
 * of ids to prevent doubles. A worker repeats a cycle: read the source, poll its folders one by
 * one, store, classify and ingest each message, save the folder's cursor, then publish a status
 * and wait for mail or back off. The cursor is saved last, so a failure on the way makes the next
 * cycle fetch the same messages again. A change of the refresh generation cuts the waits short and
 * restarts the cycle with fresh settings.
 */
#include "app/scheduler/mail.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "app/core/refresh_activity.h"
#include "domain/json/record.h"
#include "domain/model/incoming.h"
#include "integrations/mail/mail_source.h"
#include "integrations/mail/mail_tasks.h"
#include "integrations/mail/message_fetch.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "runtime/timer.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::MailConfig;
using domain::model::MailCursor;
using domain::model::MailMessage;

// Back-offs are in seconds and double from here up to their cap: failed connections wait 5, 10,
// 20, 40, 80, 160 and then 300, failed waits for mail 5, 10, 20, 40 and then 60.
constexpr std::uint64_t kFirstBackoff = 5;
constexpr std::uint64_t kMaxConnectionBackoff = 300;
constexpr std::uint64_t kMaxWaitBackoff = 60;
constexpr auto kFailedCycleDelay = std::chrono::seconds(10);

void warn(std::string line) { platform::log(platform::LogLevel::warn, kMailWorkerTarget, line); }

std::string failure_line(std::string_view event, std::string_view source_id, std::string_view reason) {
  return std::string(event) + platform::log_field("source", source_id) + platform::log_field("reason", reason);
}

// What one pass over the folders gathers for end_cycle. An entry in poll_errors concerns one
// folder and lets the others go on, while failed means that storing, classifying, ingesting or
// saving the cursor went wrong and ends the pass.
struct Cycle {
  std::size_t polled = 0;
  std::vector<std::string> poll_errors;
  std::optional<std::string> status;
  bool baseline_reset = false;
  bool more_pending = false;
  bool failed = false;
};

// Its fields last over cycles and have no lock, because one coroutine runs the steps strictly one
// after another.
class Worker {
 public:
  Worker(MailWorkerServices services, std::string source_id, MailWorkerHooks hooks)
      : services_(std::move(services)), source_id_(std::move(source_id)), hooks_(std::move(hooks)) {}

  // The source is read anew in each cycle, so edits take effect without a new worker. The loop
  // ends when the source cannot be read, is disabled or has an invalid config; if it is still
  // enabled, a later scheduler tick starts another worker.
  boost::asio::awaitable<void> run() {
    for (;;) {
      // The generation must be taken before the source is read. A refresh that arrives during the
      // read then shows up as a difference in refreshed(), where a later snapshot would hide it
      // and the worker would wait on old settings.
      snapshot_ = services_.refresh->generation.load();
      auto source = co_await storage::db_sources::get_source(services_.db, source_id_);
      if (!source || !source->enabled) co_return;
      auto config = domain::json::from_value<MailConfig>(source->config);
      if (!config) {
        const std::string error = config.error().message();
        co_await set_status(error);
        co_await core::record_activity(*services_.delivery, *services_.refresh, services_.clock(), source_id_,
                                       snapshot_, "邮箱配置无效：" + error, true);
        co_return;
      }
      config->id = source_id_;
      const std::vector<std::string> folders = domain::model::mail_folder_list(*config);
      Cycle cycle;
      for (const std::string& folder : folders) {
        co_await poll_folder(*source, *config, folder, folders.size() > 1, cycle);
        if (cycle.failed) break;
      }
      co_await end_cycle(*config, folders.size(), cycle);
    }
  }

 private:
  boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
    if (hooks_.sleep) {
      co_await hooks_.sleep(duration);
    } else {
      const runtime::Clock& clock = services_.clock();
      co_await clock.wait_until(clock.steady_now() + duration);
    }
  }

  bool refreshed() const { return services_.refresh->generation.load() != snapshot_; }

  boost::asio::awaitable<void> set_status(std::string text) {
    // The state is held just for this assignment; if the lock is not obtained, the status stays as
    // it was.
    auto state = co_await services_.delivery->lock();
    if (state) (*state)->source_status[source_id_] = std::move(text);
  }

  void announce() { services_.delivery->notify_changed(); }

  // Waits `seconds`, ending early only on a mail refresh: the refresh wake-up
  // is shared with other workers (calendar settings, playback refresh), and
  // their wakes must not cut the back-off short.
  boost::asio::awaitable<void> back_off(std::uint64_t seconds) {
    if (hooks_.sleep) {
      if (!refreshed()) co_await hooks_.sleep(std::chrono::seconds(seconds));
      co_return;
    }
    const runtime::Clock& clock = services_.clock();
    const auto deadline = clock.steady_now() + std::chrono::seconds(seconds);
    // The wake-up can come for another worker, so each return from the wait tests the generation
    // and the deadline again. Steps of one second at most also let a refresh be noticed when its
    // wake-up was missed.
    while (!refreshed() && clock.steady_now() < deadline) {
      const auto step_end = std::min(clock.steady_now() + std::chrono::seconds(1), deadline);
      (void)co_await services_.refresh->wake.wait_until(clock, step_end);
    }
  }

  boost::asio::awaitable<Result<integrations::mail::BaselineResult>> poll(MailConfig folder_config,
                                                                          std::optional<MailCursor> cursor,
                                                                          std::optional<std::uint32_t> pass_over) {
    if (hooks_.poll) co_return co_await hooks_.poll(std::move(folder_config), std::move(cursor), pass_over);
    co_return co_await integrations::mail::fetch_new_mail(std::move(folder_config), services_.environment,
                                                          std::move(cursor), pass_over);
  }

  // The UID to pass over in this folder's next poll: the mail that stopped its
  // last kUnreadablePassesBeforePassingOver - 1 passes in a row, so that one
  // more failure of that mail is the last.
  std::optional<std::uint32_t> pass_over(const std::string& cursor_key, const std::optional<MailCursor>& cursor) const {
    auto found = unreadable_.find(cursor_key);
    // The count belongs to one numbering of the folder: when UIDVALIDITY changes, the same UID can
    // mean another mail. The last test looks one pass ahead: with a limit of 3, two counted passes
    // give 2 + 1 and the UID is handed out.
    if (!cursor || found == unreadable_.end() || found->second.uid_validity != cursor->uid_validity ||
        found->second.passes + 1 < kUnreadablePassesBeforePassingOver) {
      return std::nullopt;
    }
    return found->second.uid;
  }

  void count_unreadable(const std::string& cursor_key, std::uint32_t uid_validity, std::uint32_t uid) {
    UnreadableCount& count = unreadable_[cursor_key];
    // One mail per folder is tracked. A different UID or validity starts again from 0, so the
    // increment below makes it 1.
    if (count.uid_validity != uid_validity || count.uid != uid) count = UnreadableCount{uid_validity, uid, 0};
    ++count.passes;
  }

  boost::asio::awaitable<void> poll_folder(const domain::model::Source& source, const MailConfig& config,
                                           const std::string& folder, bool several, Cycle& cycle) {
    // The folder's own config feeds the digest, the cursor key and the poll, so each folder keeps
    // its own position and its own count of unreadable mail.
    MailConfig folder_config = domain::model::config_for_folder(config, folder);
    const std::string digest = integrations::mail::mail_folder_digest(folder_config);
    const std::string cursor_key = integrations::mail::mail_cursor_key(folder_config);
    std::optional<MailCursor> cursor;
    std::optional<std::string> stored_text;
    if (auto stored = co_await storage::db::meta_value(services_.db, cursor_key); stored && *stored) {
      stored_text = **stored;
      // A stored text that does not parse leaves the cursor empty, and the poll runs as if there
      // were none. The text itself is kept, so the comparison further down sees a difference and
      // replaces it.
      if (auto read = domain::json::from_text<MailCursor>(**stored)) cursor = *read;
    }
    auto polled = co_await poll(folder_config, cursor, pass_over(cursor_key, cursor));
    if (polled && polled->unreadable && !polled->unreadable->passed_over) {
      // The mail stopped the pass: a failure of the folder, counted for the mail.
      count_unreadable(cursor_key, polled->uid_validity, polled->unreadable->uid);
      // This has to follow the count, as it overwrites the result from which the validity and UID
      // were read.
      polled = fail(polled->unreadable->text);
    }
    if (!polled) {
      const std::string error = polled.error().message();
      warn("MAIL_FOLDER_POLL_FAILED" + platform::log_field("source", source_id_) + platform::log_field("folder", folder) +
           platform::log_field("reason", error));
      // The cursor is left alone and the remaining folders are still polled. The folder name is
      // put in front only if there are several, as with one folder it would tell nothing.
      cycle.poll_errors.push_back(several ? folder + ": " + error : error);
      co_return;
    }
    if (const auto& unreadable = polled->unreadable) {
      warn("MAIL_UNREADABLE_PASSED_OVER" + platform::log_field("source", source_id_) +
           platform::log_field("folder", folder) + platform::log_field("uid", std::to_string(unreadable->uid)) +
           platform::log_field("category", integrations::mail::fetch_failure_category(unreadable->text)));
    }
    // A message that fails ends the folder before the cursor is saved, so the messages already
    // handled in this pass are fetched again along with it.
    for (const MailMessage& message : polled->messages) {
      co_await handle_mail(source, folder_config, digest, polled->uid_validity, message, cycle);
      if (cycle.failed) co_return;
    }
    const MailCursor next{polled->uid_validity, polled->last_uid};
    const std::string next_text = integrations::mail::encode_mail_cursor(next);
    // A pass with nothing new does not write the cursor it read: even an
    // unchanged row written again commits, and the idle service would flush
    // its log once a pass.
    Result<void> saved;
    // With nothing stored yet the comparison is true as well, so the first position of a folder is
    // written even when the poll brought no messages.
    if (!polled->messages.empty() || stored_text != next_text) {
      saved = co_await storage::db::set_meta_value(services_.db, cursor_key, next_text);
    }
    if (!saved) {
      co_await set_status("游标保存失败：" + saved.error().message());
      cycle.failed = true;
      co_return;
    }
    // Once the cursor has reached the counted mail, no later poll will stop on it. With a count
    // for UID 118 and a cursor at 120, the entry is dropped.
    if (auto counted = unreadable_.find(cursor_key); counted != unreadable_.end() && next.last_uid >= counted->second.uid) {
      unreadable_.erase(counted);
    }
    ++cycle.polled;
    cycle.baseline_reset = cycle.baseline_reset || polled->baseline_reset;
    cycle.more_pending = cycle.more_pending || polled->more_pending;
    // The first folder with a notice sets the status text; later notices in the same pass are not
    // shown.
    if (!cycle.status && polled->notice) cycle.status = polled->notice;
  }

  boost::asio::awaitable<void> handle_mail(const domain::model::Source& source, const MailConfig& folder_config,
                                           const std::string& digest, std::uint32_t uid_validity,
                                           const MailMessage& message, Cycle& cycle) {
    // The message is stored first because its key is needed twice: by the decision, and as the
    // event's mail_identity.
    auto key = co_await storage::db_mail::store_mail_message(
        services_.db, integrations::mail::mail_account_digest(folder_config),
        domain::model::primary_mail_folder(folder_config), uid_validity, message);
    if (!key) {
      warn(failure_line("MAIL_CACHE_FAILED", source_id_, key.error().message()));
      cycle.failed = true;
      co_return;
    }
    auto decision = co_await services_.decide(source, folder_config, message, *key, hooks_.decision);
    if (!decision) {
      warn(failure_line("MAIL_CLASSIFY_FAILED", source_id_, decision.error().message()));
      cycle.failed = true;
      co_return;
    }
    // Not ingesting is a normal outcome, not a failure: the cycle goes on and the cursor moves
    // past the message.
    if (!decision->ingest) co_return;
    domain::model::Incoming event;
    event.title = message.subject;
    event.body = "发件人：" + message.from + "\n" + message.body;
    // The UID is unique only within one folder and one UIDVALIDITY. For digest "ab", validity 7
    // and UID 42 the event id is "ab:7:42", the same each time the message is fetched again. The
    // conversation id leaves the validity out and starts with the source id instead.
    event.conversation_id = source_id_ + ":" + digest + ":" + std::to_string(message.uid);
    event.event_id = digest + ":" + std::to_string(uid_validity) + ":" + std::to_string(message.uid);
    event.mail_identity = *key;
    event.mail_date = message.date;
    event.priority = domain::model::Priority::normal;
    event.sensitivity = "normal";
    event.ttl_seconds = domain::model::kDefaultTtlSeconds;
    if (decision->spoken) {
      event.notice_text = decision->spoken->text;
      event.output_language = decision->spoken->language;
    }
    auto ingested = co_await services_.ingest->ensure_running(std::move(event), source, std::nullopt, "event");
    if (!ingested) {
      warn(failure_line("MAIL_INGEST_FAILED", source_id_, ingested.error().message()));
      cycle.failed = true;
    }
  }

  boost::asio::awaitable<void> end_cycle(const MailConfig& config, std::size_t folder_count, Cycle& cycle) {
    std::optional<std::string> summary;
    if (auto merged = integrations::mail::merge_folder_failures(cycle.polled, cycle.poll_errors, cycle.status);
        !merged) {
      summary = merged.error().message();
    }
    // Tested before the connection summary, so a storage failure wins when both happened. It
    // pauses a fixed ten seconds with sleep, which a refresh does not shorten, and leaves the
    // connection back-off unchanged.
    if (cycle.failed) {
      co_await set_status(kMailStoreFailedText);
      co_await sleep(kFailedCycleDelay);
      co_return;
    }
    if (summary) {
      co_await set_status("连接失败：" + *summary + "；" + std::to_string(connection_backoff_) + " 秒后重试");
      announce();
      // After a refresh the result belongs to old settings, so it is not recorded and the next
      // cycle begins at once. The back-off is not doubled on this path.
      if (refreshed()) co_return;
      co_await core::record_activity(*services_.delivery, *services_.refresh, services_.clock(), source_id_, snapshot_,
                                     "检查失败：" + *summary, true);
      if (refreshed()) co_return;
      co_await back_off(connection_backoff_);
      // Doubled after the wait, so the seconds named in the status are the ones actually waited.
      connection_backoff_ = std::min(connection_backoff_ * 2, kMaxConnectionBackoff);
      co_return;
    }
    // A notice from the poll is recorded with the flag that the failures above use; the plain
    // connected and baseline texts are recorded without it.
    const bool from_poll = cycle.status.has_value();
    const std::string text = cycle.status ? *cycle.status : cycle.baseline_reset ? kBaselineSetText : kConnectedText;
    co_await set_status(text);
    announce();
    connection_backoff_ = kFirstBackoff;
    // With more mail pending the worker skips both the activity record and the wait, and the next
    // cycle goes on from the cursor just saved.
    if (cycle.more_pending || refreshed()) co_return;
    co_await core::record_activity(*services_.delivery, *services_.refresh, services_.clock(), source_id_, snapshot_,
                                   text, from_poll);
    co_await wait_for_mail(config, folder_count);
  }

  boost::asio::awaitable<void> wait_for_mail(const MailConfig& config, std::size_t folder_count) {
    // Several folders shorten the default wait from 60 to 30 seconds. The clamp also covers the
    // hook's value: 0 becomes 1 and 90 becomes 60.
    const std::uint64_t seconds =
        std::clamp<std::uint64_t>(hooks_.wait_seconds.value_or(folder_count > 1 ? 30 : 60), 1, 60);
    if (refreshed()) co_return;
    Result<integrations::mail::IdleOutcome> waited = integrations::mail::IdleOutcome::timed_out;
    if (hooks_.wait) {
      waited = co_await hooks_.wait(config, seconds, snapshot_);
    } else {
      waited = co_await integrations::mail::wait_for_new_mail(config, services_.environment, seconds,
                                                              services_.refresh->mail_connections,
                                                              services_.refresh->generation, snapshot_);
    }
    // Tested before the result is read, so a wait that a refresh broke off is neither logged as a
    // failure nor counted in the back-off.
    if (refreshed()) co_return;
    if (waited && *waited == integrations::mail::IdleOutcome::idle_unsupported) {
      // Without IDLE the server announces nothing, so the pause before the next poll is spent
      // here, in one-second steps that let a refresh end it early.
      for (std::uint64_t i = 0; i < seconds && !refreshed(); ++i) co_await sleep(std::chrono::seconds(1));
    }
    if (waited) {
      wait_backoff_ = kFirstBackoff;
      co_return;
    }
    warn(failure_line("MAIL_IDLE_WAIT_FAILED", source_id_, waited.error().message()));
    if (!refreshed()) co_await back_off(wait_backoff_);
    wait_backoff_ = std::min(wait_backoff_ * 2, kMaxWaitBackoff);
  }

  MailWorkerServices services_;
  std::string source_id_;
  MailWorkerHooks hooks_;
  std::uint64_t connection_backoff_ = kFirstBackoff;
  // Kept apart from the connection back-off: polls can succeed while waits fail, and a good poll
  // resets just the other one.
  std::uint64_t wait_backoff_ = kFirstBackoff;
  std::uint64_t snapshot_ = 0;
  // Per cursor key: the mail whose content stopped the last passes in a row.
  struct UnreadableCount {
    std::uint32_t uid_validity = 0;
    std::uint32_t uid = 0;
    std::uint32_t passes = 0;
  };
  // Held in memory only, so a new worker for the source counts from zero.
  std::map<std::string, UnreadableCount> unreadable_;
};

}  // namespace

boost::asio::awaitable<void> mail_worker(MailWorkerServices services, std::string source_id, MailWorkerHooks hooks) {
  Worker worker(std::move(services), std::move(source_id), std::move(hooks));
  co_await worker.run();
}

boost::asio::awaitable<void> run_mail_pass(MailWorkerServices services, InFlightSources in_flight,
                                           std::string source_id, MailWorkerHooks hooks) {
  // The id is passed as a copy because it is needed again below. Removing it when the worker ends
  // is what allows a later tick to start the source anew.
  co_await mail_worker(std::move(services), source_id, std::move(hooks));
  auto set = co_await in_flight->lock();
  if (set) (*set)->erase(source_id);
}

boost::asio::awaitable<void> run_mail_scheduler(MailWorkerServices services, MailWorkerHooks hooks) {
  // Shared ownership, because each started pass holds the set and may outlive this coroutine's
  // frame.
  auto in_flight = std::make_shared<runtime::AsyncGuarded<std::set<std::string>>>();
  while (!services.stopping->load()) {
    auto sources = co_await storage::db_sources::list_sources(services.db);
    if (sources) {
      for (const auto& source : *sources) {
        if (source.kind != domain::model::SourceKind::mail || !source.enabled) continue;
        {
          auto set = co_await in_flight->lock();
          // The id is entered before the spawn, and a failed insert means a worker is already
          // running. The lock ends with this block, since the pass takes the same lock when it
          // finishes.
          if (!set || !(*set)->insert(source.id).second) continue;
        }
        // If the registry does not accept the task, no pass will remove the id, so it is taken out
        // here and the next tick can try again.
        if (!services.tasks->spawn(run_mail_pass(services, in_flight, source.id, hooks))) {
          auto set = co_await in_flight->lock();
          if (set) (*set)->erase(source.id);
        }
      }
    }
    if (hooks.sleep) {
      co_await hooks.sleep(hooks.tick);
    } else {
      const runtime::Clock& clock = services.clock();
      // At most one tick, on the tick's grid: the workers of that period wake together.
      const auto now = clock.steady_now();
      co_await clock.wait_until(runtime::beat_by(now, now + hooks.tick, hooks.tick));
    }
  }
}

}  // namespace vurn::app::scheduler
