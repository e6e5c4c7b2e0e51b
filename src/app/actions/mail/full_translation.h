#pragma once
// `retry_full_translation`: the full translation of a job's mail body set
// due again ("pending", no attempts, no error), unless a pass holds it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/mail/mail_services.h"
#include "app/router/dispatcher.h"
#include "domain/error.h"

namespace vurn::app::actions {

boost::asio::awaitable<Result<void>> retry_full_translation(mail::MailServices core, const control::RequestContext* caller,
                                                            std::string job_id);

boost::asio::awaitable<router::ActionResult> action_retry_full_translation(const router::ActionCall& call,
                                                                           router::IdParams params);

}  // namespace vurn::app::actions
