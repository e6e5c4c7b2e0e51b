#include "integrations/mail/mail_tasks.h"

#include <openssl/crypto.h>

#include "domain/operation/fingerprint.h"
#include "integrations/mail_protocol/imap_session.h"
#include "integrations/mail_protocol/mailbox.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"

namespace vurn::integrations::mail {

namespace {

using domain::model::MailConfig;
using domain::model::MailMessage;
using mail_protocol::ImapSession;
using platform::LogLevel;
using platform::log_field;

constexpr std::string_view kTestSessionStage = "测试连接";
constexpr std::string_view kTestStage = "邮箱测试";
constexpr std::string_view kWaitStage = "等待新邮件";
constexpr std::string_view kFetchStage = "收取邮件";
constexpr std::string_view kRangeCheckStage = "历史邮件范围检查";
constexpr std::string_view kHeadersStage = "读取邮件标题";
constexpr std::string_view kHistoryReadStage = "历史邮件只读读取";
constexpr std::string_view kRereadStage = "邮件原文只读重读";

// The common shape of a task: the session, one operation (which runs under
// its own stage wrapper), LOGOUT only after a success; the session dropped
// before the return.
template <class F>
auto with_session(Result<ImapSession> session, F&& operation) -> std::invoke_result_t<F, ImapSession&> {
  if (!session) return std::unexpected(session.error());
  auto result = std::forward<F>(operation)(*session);
  mail_protocol::imap_logout(*session, result.has_value());
  return result;
}

void log_operation(const MailConfig& config, std::string_view stage) {
  platform::log(LogLevel::info, kMailLogTarget,
                "IMAP_OPERATION" + log_field("source", mail_source_tag(config)) + log_field("stage", stage));
}

}  // namespace

std::string mail_source_tag(const MailConfig& config) {
  return domain::operation::sha256_hex(config.id).substr(0, 12);
}

Result<std::string> mail_task_test(MailConfig config, std::string password) {
  auto session = mail_protocol::guarded_connection_test(kTestSessionStage, config, password);
  OPENSSL_cleanse(password.data(), password.size());
  password.clear();
  password.shrink_to_fit();
  return with_session(std::move(session), [&](ImapSession& s) {
    return mail_protocol::imap_verify_read_only(kTestStage, config, s);
  });
}

Result<IdleOutcome> mail_task_wait(MailConfig config, MailSecrets secrets, std::uint64_t wait_seconds,
                                   std::shared_ptr<mail_protocol::RefreshRegistry> registry,
                                   mail_protocol::RefreshGeneration generation, std::uint64_t snapshot) {
  auto registration = mail_protocol::RefreshRegistration::create(config.id, std::move(registry), generation, snapshot);
  if (!registration) return std::unexpected(registration.error());
  Result<IdleOutcome> outcome = [&]() -> Result<IdleOutcome> {
    auto session = mail_protocol::imap_connect(config, secrets.get(), &*registration);
    if (!session) return std::unexpected(session.error());
    auto waited = imap_idle_wait(kWaitStage, *registration, *session, config, wait_seconds);
    if (!registration->is_refresh_requested()) mail_protocol::imap_logout(*session, waited.has_value());
    return waited;
  }();
  if (registration->is_refresh_requested()) return IdleOutcome::mailbox_changed;
  return outcome;
}

Result<BaselineResult> mail_task_fetch(MailConfig folder_config, MailSecrets secrets,
                                       std::optional<domain::model::MailCursor> cursor,
                                       std::optional<std::uint32_t> pass_over) {
  const std::string folder = domain::model::primary_mail_folder(folder_config);
  return with_session(mail_protocol::imap_connect(folder_config, secrets.get()), [&](ImapSession& s) {
    return history::guarded_new_mail_check(kFetchStage, s, folder, cursor, pass_over);
  });
}

Result<history::HistoryRange> mail_task_range_check(MailConfig config, MailSecrets secrets, std::string since,
                                                    std::string before) {
  const std::string mailbox = domain::model::primary_mail_folder(config);
  return with_session(mail_protocol::imap_connect(config, secrets.get()), [&](ImapSession& s) {
    return history::imap_search_history(kRangeCheckStage, s, mailbox, since, before);
  });
}

Result<std::vector<MailMessage>> mail_task_headers(MailConfig config, MailSecrets secrets, std::uint32_t uid_validity,
                                                   std::vector<std::uint32_t> uids) {
  const std::string mailbox = domain::model::primary_mail_folder(config);
  return with_session(mail_protocol::imap_connect(config, secrets.get()), [&](ImapSession& s) {
    return history::imap_fetch_headers(kHeadersStage, s, mailbox, uid_validity, uids);
  });
}

Result<std::vector<MailMessage>> mail_task_history_read(MailConfig config, MailSecrets secrets,
                                                        std::uint32_t uid_validity, std::vector<std::uint32_t> uids) {
  const std::string mailbox = domain::model::primary_mail_folder(config);
  return with_session(mail_protocol::imap_connect(config, secrets.get()), [&](ImapSession& s) {
    return history::imap_read_history(kHistoryReadStage, s, mailbox, uid_validity, uids);
  });
}

Result<MailMessage> mail_task_reread(MailConfig folder_config, MailSecrets secrets,
                                     mail_protocol::RefreshRegistration registration, std::uint32_t uid_validity,
                                     std::uint32_t uid, std::shared_ptr<runtime::LockGuard> permit) {
  const std::string mailbox = domain::model::primary_mail_folder(folder_config);
  auto result = with_session(
      mail_protocol::imap_connect(folder_config, secrets.get(), &registration),
      [&](ImapSession& s) { return history::imap_reread_message(kRereadStage, s, mailbox, uid_validity, uid); });
  permit.reset();
  return result;
}

// Each operation below builds its task in a named local: g++ 12 may destroy
// a temporary of a co_await expression twice.

boost::asio::awaitable<Result<std::string>> test_mail_connection(MailConfig config, std::string password) {
  log_operation(config, "connection_test");
  std::move_only_function<Result<std::string>()> task = [config = std::move(config), password = std::move(password)]() mutable {
    return mail_task_test(config, std::move(password));
  };
  co_return co_await await_mail_task<std::string>(std::string(kBackgroundWorkerAction), std::move(task));
}

boost::asio::awaitable<Result<IdleOutcome>> wait_for_new_mail(MailConfig config, MailSecrets secrets,
                                                              std::uint64_t wait_seconds,
                                                              std::shared_ptr<mail_protocol::RefreshRegistry> registry,
                                                              mail_protocol::RefreshGeneration generation,
                                                              std::uint64_t snapshot) {
  std::move_only_function<Result<IdleOutcome>()> task = [config = std::move(config), secrets = std::move(secrets),
                                                         wait_seconds, registry = std::move(registry), generation,
                                                         snapshot]() mutable {
    return mail_task_wait(config, std::move(secrets), wait_seconds, std::move(registry), generation, snapshot);
  };
  co_return co_await await_mail_task<IdleOutcome>(std::string(kBackgroundWorkerAction), std::move(task));
}

boost::asio::awaitable<Result<BaselineResult>> fetch_new_mail(MailConfig folder_config, MailSecrets secrets,
                                                              std::optional<domain::model::MailCursor> cursor,
                                                              std::optional<std::uint32_t> pass_over) {
  log_operation(folder_config, "poll");
  std::move_only_function<Result<BaselineResult>()> task = [folder_config = std::move(folder_config),
                                                            secrets = std::move(secrets), cursor = std::move(cursor),
                                                            pass_over]() mutable {
    return mail_task_fetch(folder_config, std::move(secrets), std::move(cursor), pass_over);
  };
  co_return co_await await_mail_task<BaselineResult>(std::string(kBackgroundWorkerAction), std::move(task));
}

boost::asio::awaitable<Result<history::HistoryRange>> search_history_range(MailConfig config, MailSecrets secrets,
                                                                           std::string since, std::string before) {
  std::move_only_function<Result<history::HistoryRange>()> task =
      [config = std::move(config), secrets = std::move(secrets), since = std::move(since),
       before = std::move(before)]() mutable {
        return mail_task_range_check(config, std::move(secrets), std::move(since), std::move(before));
      };
  co_return co_await await_mail_task<history::HistoryRange>(std::string(kRangeCheckAction), std::move(task));
}

boost::asio::awaitable<Result<std::vector<MailMessage>>> read_history_headers(MailConfig config, MailSecrets secrets,
                                                                              std::uint32_t uid_validity,
                                                                              std::vector<std::uint32_t> uids) {
  if (uids.size() > kMaxHeaderReadUids) co_return fail(kHeaderRangeTooLargeText);
  if (uids.empty()) co_return std::vector<MailMessage>{};
  std::move_only_function<Result<std::vector<MailMessage>>()> task =
      [config = std::move(config), secrets = std::move(secrets), uid_validity, uids = std::move(uids)]() mutable {
        return mail_task_headers(config, std::move(secrets), uid_validity, std::move(uids));
      };
  co_return co_await await_mail_task<std::vector<MailMessage>>(std::string(kHeaderReadAction), std::move(task));
}

boost::asio::awaitable<Result<std::vector<MailMessage>>> read_history_mails(MailConfig config, MailSecrets secrets,
                                                                            std::uint32_t uid_validity,
                                                                            std::vector<std::uint32_t> uids) {
  std::move_only_function<Result<std::vector<MailMessage>>()> task =
      [config = std::move(config), secrets = std::move(secrets), uid_validity, uids = std::move(uids)]() mutable {
        return mail_task_history_read(config, std::move(secrets), uid_validity, std::move(uids));
      };
  co_return co_await await_mail_task<std::vector<MailMessage>>(std::string(kHistoryReadAction), std::move(task));
}

boost::asio::awaitable<Result<std::vector<MailMessage>>> read_history_batch(MailConfig config, MailSecrets secrets,
                                                                            std::uint32_t uid_validity,
                                                                            std::vector<std::uint32_t> uids) {
  if (uids.size() > kMaxHistoryBatchUids) co_return fail(kHistoryBatchTooLargeText);
  co_return co_await read_history_mails(std::move(config), std::move(secrets), uid_validity, std::move(uids));
}

Result<void> merge_folder_failures(std::size_t succeeded, const std::vector<std::string>& failures,
                                   std::optional<std::string>& notice) {
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& text : failures) {
    if (!joined.empty()) joined += "；";
    joined += text;
  }
  if (succeeded == 0) return fail(joined);
  std::string sentence = "部分文件夹检查失败（" + joined + "），其余文件夹正常监听";
  notice = notice ? *notice + "；" + sentence : sentence;
  return {};
}

}  // namespace vurn::integrations::mail
