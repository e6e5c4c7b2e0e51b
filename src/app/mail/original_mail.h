#pragma once
// Reading the original text of a mail behind a spoken job again from its
// server: the job, the event, the source, the account and the folder are
// checked first, the read runs as one mail task under the core's mail
// server permit for at most 60 s, and the checks that can change meanwhile
// are made again before the mail is handed out. At most one read runs at a
// time; a second one is refused at once.
//
//   auto mail = co_await read_original_mail(mail_services(*core), &request.context, job_id, event_id);

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "app/mail/mail_services.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/model/mail_message.h"

namespace vurn::app::mail {

inline constexpr std::string_view kMailHistoryLogTarget = "vurn_desktop_lib::integrations::mail::history";
inline constexpr std::string_view kOriginalReadPrefix = "original-read";
inline constexpr std::chrono::seconds kOriginalReadLimit{60};

inline constexpr const char* kEventNotInJobText = "消息不属于此播报记录";
inline constexpr const char* kEventNotMailText = "此消息不是邮件";
inline constexpr const char* kMailLocationMissingText = "旧邮件缺少服务器定位信息，请在邮箱中查看";
inline constexpr const char* kMailSourceChangedText = "原邮箱来源已改变";
inline constexpr const char* kMailConfigInvalidText = "邮箱配置无效";
inline constexpr const char* kOriginalReadBusyText = "已有邮件原文读取正在进行，请稍后重试";
inline constexpr const char* kOriginalReadTimeoutText = "邮件原文读取超时，请重试；未发起 AI 请求";

// The mail of event `event_id` among the evidence of job `job_id`, read
// again from its folder; the first failing check's text, or the mail
// client's. `caller` is the request's connection (none for the service's
// own work) and must outlive the read. Abandoning the read shuts its
// connection down; the permit returns once its task has ended too.
boost::asio::awaitable<Result<domain::model::MailMessage>> read_original_mail(MailServices core,
                                                                             const control::RequestContext* caller,
                                                                             std::string job_id,
                                                                             std::string event_id);

}  // namespace vurn::app::mail
