#pragma once
// The user action on a mail job: recover_mail_summary reads one mail of an
// unspoken summary job again from its server and queues the job for a new
// summary made from that copy.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/mail/mail_services.h"
#include "app/router/dispatcher.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/model/mail_message.h"

namespace vurn::app::actions {

inline constexpr const char* kReloadJobChangedText = "记录状态已改变，未重新安排整理";

// The mail of `event_id` read again and stored as the job's summary input;
// the first refusal, the read's failure (recorded on the job) or the lock
// text. `caller` must outlive the call.
boost::asio::awaitable<Result<domain::model::MailMessage>> recover_mail_summary(
    mail::MailServices core, const control::RequestContext* caller, std::string job_id, std::string event_id);

// Registers recover_mail_summary.
void add_mail_recovery_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
