#pragma once
// The seam between the blocking IMAP client and the asynchronous service:
// every mail operation is one mail task that owns copies of its inputs, runs
// on a thread of its own with a session of its own, runs one operation under
// its stage, logs out after a success only and returns one result. The
// asynchronous operations below start one task each and await it; a task
// that gives no result becomes the worker failure text of its action.
// Dropping the awaiting operation leaves the task to run to its end.
//
//   auto range = co_await search_history_range(config, secrets, "10-Jan-2025", "13-Jan-2025");
//   auto headers = co_await read_history_headers(config, secrets, range->uid_validity, range->uids);

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "domain/model/mail_cursor.h"
#include "domain/model/mail_message.h"
#include "integrations/mail/history/history.h"
#include "integrations/mail/new_mail_watch.h"
#include "integrations/mail_protocol/imap_error.h"
#include "integrations/mail_protocol/refresh_registry.h"
#include "runtime/blocking.h"
#include "runtime/lock_guard.h"
#include "storage/config/environment.h"

namespace vurn::integrations::mail {

inline constexpr std::string_view kMailLogTarget = "vurn_desktop_lib::integrations::mail";

inline constexpr std::size_t kMaxHeaderReadUids = 5000;
inline constexpr std::size_t kMaxHistoryBatchUids = 50;
inline constexpr const char* kHeaderRangeTooLargeText = "邮件范围过大";
inline constexpr const char* kHistoryBatchTooLargeText = "历史读取批次过大";

// Action names of a task that gave no result.
inline constexpr std::string_view kBackgroundWorkerAction = "后台工作线程";
inline constexpr std::string_view kRangeCheckAction = "历史范围检查";
inline constexpr std::string_view kHeaderReadAction = "读取邮件标题";
inline constexpr std::string_view kHistoryReadAction = "历史邮件读取";
inline constexpr std::string_view kOriginalReadAction = "原文读取线程";

// The environment a task takes the source's password from; a task holds it
// until it ends.
using MailSecrets = std::shared_ptr<const storage::Environment>;

// The mail tasks; blocking, each on the thread it is run on.
Result<std::string> mail_task_test(domain::model::MailConfig config, std::string password);
Result<IdleOutcome> mail_task_wait(domain::model::MailConfig config, MailSecrets secrets, std::uint64_t wait_seconds,
                                   std::shared_ptr<mail_protocol::RefreshRegistry> registry,
                                   mail_protocol::RefreshGeneration generation, std::uint64_t snapshot);
Result<BaselineResult> mail_task_fetch(domain::model::MailConfig folder_config, MailSecrets secrets,
                                       std::optional<domain::model::MailCursor> cursor,
                                       std::optional<std::uint32_t> pass_over = std::nullopt);
Result<history::HistoryRange> mail_task_range_check(domain::model::MailConfig config, MailSecrets secrets,
                                                    std::string since, std::string before);
Result<std::vector<domain::model::MailMessage>> mail_task_headers(domain::model::MailConfig config, MailSecrets secrets,
                                                                  std::uint32_t uid_validity,
                                                                  std::vector<std::uint32_t> uids);
Result<std::vector<domain::model::MailMessage>> mail_task_history_read(domain::model::MailConfig config,
                                                                       MailSecrets secrets, std::uint32_t uid_validity,
                                                                       std::vector<std::uint32_t> uids);
// `permit` is the task's share of the original-read permit, released when
// the task ends.
Result<domain::model::MailMessage> mail_task_reread(domain::model::MailConfig folder_config, MailSecrets secrets,
                                                    mail_protocol::RefreshRegistration registration,
                                                    std::uint32_t uid_validity, std::uint32_t uid,
                                                    std::shared_ptr<runtime::LockGuard> permit);

// Starts a blocking task and tells how it ended (run_on_own_thread).
using MailTaskStarter = std::function<boost::asio::awaitable<std::expected<void, runtime::BlockingFailure>>(
    std::move_only_function<void()>)>;

// Runs `task` with `start` and awaits it; a task that gave no result
// becomes imap_worker_failure_error of `action`.
template <class T>
boost::asio::awaitable<Result<T>> await_mail_task(std::string action, std::move_only_function<Result<T>()> task,
                                                  MailTaskStarter start) {
  auto out = std::make_shared<std::optional<Result<T>>>();
  std::move_only_function<void()> job = [out, task = std::move(task)]() mutable { out->emplace(task()); };
  auto ended = co_await start(std::move(job));
  if (!ended || !*out) {
    bool panicked = !ended && ended.error() == runtime::BlockingFailure::panicked;
    co_return fail(mail_protocol::imap_worker_failure_error(action, panicked));
  }
  co_return std::move(**out);
}

template <class T>
boost::asio::awaitable<Result<T>> await_mail_task(std::string action, std::move_only_function<Result<T>()> task) {
  MailTaskStarter start = [](std::move_only_function<void()> work) {
    return runtime::run_on_own_thread(std::move(work));
  };
  co_return co_await await_mail_task<T>(std::move(action), std::move(task), std::move(start));
}

// The first 12 characters of the SHA-256 of the source's id.
std::string mail_source_tag(const domain::model::MailConfig& config);

boost::asio::awaitable<Result<std::string>> test_mail_connection(domain::model::MailConfig config,
                                                                 std::string password);
boost::asio::awaitable<Result<IdleOutcome>> wait_for_new_mail(domain::model::MailConfig config, MailSecrets secrets,
                                                              std::uint64_t wait_seconds,
                                                              std::shared_ptr<mail_protocol::RefreshRegistry> registry,
                                                              mail_protocol::RefreshGeneration generation,
                                                              std::uint64_t snapshot);
// `pass_over`: see imap_new_mail_baseline.
boost::asio::awaitable<Result<BaselineResult>> fetch_new_mail(domain::model::MailConfig folder_config,
                                                              MailSecrets secrets,
                                                              std::optional<domain::model::MailCursor> cursor,
                                                              std::optional<std::uint32_t> pass_over = std::nullopt);
boost::asio::awaitable<Result<history::HistoryRange>> search_history_range(domain::model::MailConfig config,
                                                                           MailSecrets secrets, std::string since,
                                                                           std::string before);
// More than 5000 UIDs are refused and none give an empty list, both
// without a task.
boost::asio::awaitable<Result<std::vector<domain::model::MailMessage>>> read_history_headers(
    domain::model::MailConfig config, MailSecrets secrets, std::uint32_t uid_validity, std::vector<std::uint32_t> uids);
boost::asio::awaitable<Result<std::vector<domain::model::MailMessage>>> read_history_mails(
    domain::model::MailConfig config, MailSecrets secrets, std::uint32_t uid_validity, std::vector<std::uint32_t> uids);
// read_history_mails of at most 50 UIDs; more are refused without a task.
boost::asio::awaitable<Result<std::vector<domain::model::MailMessage>>> read_history_batch(
    domain::model::MailConfig config, MailSecrets secrets, std::uint32_t uid_validity, std::vector<std::uint32_t> uids);

// Folds the folder failures of one pass: none changes nothing; all failed
// gives their texts joined by "；"; some failed adds a sentence naming them
// to `notice`.
Result<void> merge_folder_failures(std::size_t succeeded, const std::vector<std::string>& failures,
                                   std::optional<std::string>& notice);

}  // namespace vurn::integrations::mail
