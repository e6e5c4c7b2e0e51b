// How a mail task that gave no result is told, and how folder failures of
// one pass are folded.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "integrations/mail/mail_tasks.h"
#include "runtime/runtime.h"

namespace vurn::integrations::mail {
namespace {

using domain::model::MailMessage;

TEST(MailTaskTest, TasksThatGiveNoResult) {
  auto runtime = std::move(*runtime::Runtime::start(2));
  auto thrown = runtime->block_on(await_mail_task<std::vector<MailMessage>>(
      std::string(kHeaderReadAction), []() -> Result<std::vector<MailMessage>> { throw std::runtime_error("x"); }));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "IMAP 读取邮件标题：内部异常，请重试；重复出现时请反馈此阶段信息");

  // A starter that drops the work unrun, as when no thread can be started.
  MailTaskStarter never_runs = [](std::move_only_function<void()> work)
      -> boost::asio::awaitable<std::expected<void, runtime::BlockingFailure>> {
    { auto dropped = std::move(work); }
    co_return std::unexpected(runtime::BlockingFailure::cancelled);
  };
  auto cancelled = runtime->block_on(await_mail_task<std::vector<MailMessage>>(
      std::string(kHeaderReadAction), []() -> Result<std::vector<MailMessage>> { return {}; }, never_runs));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "IMAP 读取邮件标题：任务被取消，请重试；重复出现时请反馈此阶段信息");

  auto answered = runtime->block_on(await_mail_task<std::string>(
      std::string(kBackgroundWorkerAction), []() -> Result<std::string> { return fail("IMAP 认证：x"); }));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(), "IMAP 认证：x");
}

TEST(MailTaskTest, OwnThreadsDoNotQueueBehindEachOther) {
  // More tasks than the shared blocking pool has threads, each waiting for
  // all the others: they finish only when every one has a thread.
  auto runtime = std::move(*runtime::Runtime::start(2));
  constexpr int kTasks = 8;
  std::atomic<int> started{0};
  std::vector<std::future<std::expected<void, runtime::BlockingFailure>>> runs;
  for (int i = 0; i < kTasks; ++i) {
    runs.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                                         runtime::run_on_own_thread([&started] {
                                           started.fetch_add(1);
                                           while (started.load() < kTasks) std::this_thread::yield();
                                         }),
                                         boost::asio::use_future));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get().has_value());
}

TEST(MailTaskTest, MergeFolderFailures) {
  struct Case {
    std::string name;
    std::size_t succeeded;
    std::vector<std::string> failures;
    std::optional<std::string> notice_before;
    std::optional<std::string> error;
    std::optional<std::string> notice_after;
  };
  const std::vector<Case> cases = {
      {"no failure", 0, {}, std::nullopt, std::nullopt, std::nullopt},
      {"no failure keeps the notice", 3, {}, "old", std::nullopt, "old"},
      {"two succeeded, one failed", 2, {"IMAP 收取邮件：网络超时"}, std::nullopt, std::nullopt,
       "部分文件夹检查失败（IMAP 收取邮件：网络超时），其余文件夹正常监听"},
      {"joined to an existing notice", 2, {"a", "b"}, "旧通知", std::nullopt,
       "旧通知；部分文件夹检查失败（a；b），其余文件夹正常监听"},
      {"none succeeded", 0, {"a", "b"}, "旧通知", "a；b", "旧通知"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto notice = c.notice_before;
    auto merged = merge_folder_failures(c.succeeded, c.failures, notice);
    if (c.error) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().message(), *c.error);
    } else {
      EXPECT_TRUE(merged);
    }
    EXPECT_EQ(notice, c.notice_after);
  }
}

}  // namespace
}  // namespace vurn::integrations::mail
