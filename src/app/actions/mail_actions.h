#pragma once
// The mailbox editor's actions: mail_setup (test a mailbox draft read-only,
// or save it and make it live once its test passed) and mail.drafts.discard
// (drop a saved draft and collect the password it alone used).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/mail_setup/save_mail_setup.h"
#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "domain/model/mail_config.h"

namespace vurn::app::actions {

inline constexpr std::string_view kMailActionsTarget = "vurn_desktop_lib::app::actions::mail";
inline constexpr std::string_view kDispatchTarget = "vurn_desktop_lib::control::dispatch";
inline constexpr const char* kMailEnvManagedText =
    "此邮箱由环境配置管理；可以测试草稿，请通过 VURN_IMAP_* 配置修改正式连接";
inline constexpr const char* kVerifiedWaitingText = "配置已验证，等待新连接";
inline constexpr const char* kDisabledText = "已停用";

// The read-only login test of a configuration on a worker thread.
boost::asio::awaitable<mail_setup::MailTestResult> test_mail_connection(domain::model::MailConfig config,
                                                                        std::string password);

// A save of "mail-env" while VURN_IMAP_HOST is present is refused; tests pass.
Result<void> env_managed_mailbox_guard(std::string_view draft_id, bool save,
                                       const std::optional<std::string>& imap_host);

// `test` as in save_mail_setup.
boost::asio::awaitable<router::ActionResult> action_mail_setup(const router::ActionCall& call,
                                                               router::MailSetupParams params,
                                                               mail_setup::MailTester test = {});

// Registers mail_setup and mail.drafts.discard.
void add_mail_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
