/*
 * Pins down how IMAP failures become user-facing text and log lines. An error kind plus a stage
 * name gives a text, a stage wrapper passes results through or turns an exception into an error,
 * and a worker failure gets a text of its own. The captured log is shared by these tests, so they
 * drain it with take() before the step they measure. What the server or an exception said must
 * stay out of the log.
 */
#include "integrations/mail_protocol/imap_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/captured_log.h"

namespace vurn::integrations::mail_protocol {
namespace {

// The space separates the log target from the message, so a captured line can be compared whole.
const std::string kTarget = std::string(kImapLogTarget) + " ";

TEST(ImapErrorTest, EveryKindHasItsCategoryAndNoDependsOnTheStage) {
  struct Case {
    std::string stage;
    ImapErrorKind kind;
    std::string text;
  };
  // The stage is compared exactly: a refusal in 认证 gives the credentials hint, while XOAUTH2 认证
  // and 认证 with a trailing space get the general refusal text. The kinds io and closed share one
  // text.
  const std::vector<Case> cases = {
      {"服务器问候", ImapErrorKind::timed_out, "IMAP 服务器问候：网络超时，请检查网络或代理"},
      {"只读打开邮箱", ImapErrorKind::io, "IMAP 只读打开邮箱：网络连接中断，请重试"},
      {"只读打开邮箱", ImapErrorKind::closed, "IMAP 只读打开邮箱：网络连接中断，请重试"},
      {"查询服务器能力", ImapErrorKind::tls, "IMAP 查询服务器能力：TLS 握手或证书校验失败"},
      {"只读打开邮箱", ImapErrorKind::bad, "IMAP 只读打开邮箱：服务器返回 BAD，拒绝了命令（IMAP_SERVER_BAD）"},
      {"认证", ImapErrorKind::no, "IMAP 认证：服务器拒绝认证，请检查账号、专用授权码及 IMAP 是否已启用"},
      {"XOAUTH2 认证", ImapErrorKind::no, "IMAP XOAUTH2 认证：服务器拒绝请求，请检查邮箱权限或文件夹设置"},
      {"只读打开邮箱", ImapErrorKind::no, "IMAP 只读打开邮箱：服务器拒绝请求，请检查邮箱权限或文件夹设置"},
      {"认证 ", ImapErrorKind::no, "IMAP 认证 ：服务器拒绝请求，请检查邮箱权限或文件夹设置"},
      {"查询服务器能力", ImapErrorKind::parse, "IMAP 查询服务器能力：客户端无法解析服务器协议响应（IMAP_PARSE）"},
      {"认证", ImapErrorKind::argument, "IMAP 认证：参数格式无效"},
      {"XOAUTH2 认证", ImapErrorKind::other, "IMAP XOAUTH2 认证：协议处理失败"},
      {"读取邮件标题", ImapErrorKind::limit, "IMAP 读取邮件标题：协议处理失败"},
  };
  test::CapturedLog::get().take();
  for (const auto& c : cases) {
    EXPECT_EQ(imap_error_text(c.stage, ImapError{c.kind, "server said: secret"}), c.text);
    auto lines = test::CapturedLog::get().take();
    ASSERT_EQ(lines.size(), 1U);
    // The category is what follows the first full-width colon, so "IMAP 认证：参数格式无效" yields 参数格式无效.
    // The colon takes several bytes in UTF-8, hence size() instead of 1.
    std::string category = c.text.substr(c.text.find("：") + std::string("：").size());
    EXPECT_EQ(lines[0], kTarget + "IMAP_ERROR stage=" + c.stage + " category=" + category);
  }
}

TEST(ImapErrorTest, TheStageWrapperLogsFailuresAndTurnsFaultsIntoItsText) {
  test::CapturedLog::get().take();
  auto ok = run_imap_stage("邮箱测试", []() -> Result<int> { return 7; });
  EXPECT_EQ(ok, 7);
  EXPECT_TRUE(test::CapturedLog::get().take().empty());

  // The caller gets the message unchanged; just the log line leaves it out.
  auto failed = run_imap_stage("收取邮件", []() -> Result<int> { return fail("server text here"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "server text here");
  EXPECT_EQ(test::CapturedLog::get().take(),
            std::vector<std::string>{kTarget + "IMAP_OPERATION_FAILED stage=收取邮件; response omitted"});

  // The exception does not leave the wrapper. Its payload shows up neither in the returned message
  // nor in the log.
  auto faulted = run_imap_stage("读取邮件标题", []() -> Result<int> { throw std::runtime_error("payload 123"); });
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().message(), "IMAP 程序内部异常（读取邮件标题），不是已确认的密码错误；请保留此阶段信息");
  auto lines = test::CapturedLog::get().take();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], kTarget + "IMAP_INTERNAL_PANIC stage=读取邮件标题; panic payload redacted");
}

// The flag picks the wording: false reads as a cancelled task, true as an internal fault.
TEST(ImapErrorTest, WorkerFailures) {
  test::CapturedLog::get().take();
  EXPECT_EQ(imap_worker_failure_error("历史邮件读取", false),
            "IMAP 历史邮件读取：任务被取消，请重试；重复出现时请反馈此阶段信息");
  EXPECT_EQ(imap_worker_failure_error("后台工作线程", true),
            "IMAP 后台工作线程：内部异常，请重试；重复出现时请反馈此阶段信息");
  EXPECT_EQ(test::CapturedLog::get().take(),
            (std::vector<std::string>{kTarget + "IMAP_WORKER_ERROR action=历史邮件读取 kind=任务被取消; payload redacted",
                                      kTarget + "IMAP_WORKER_ERROR action=后台工作线程 kind=内部异常; payload redacted"}));
}

}  // namespace
}  // namespace vurn::integrations::mail_protocol
