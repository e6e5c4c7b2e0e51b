#pragma once
// Planning a review of a mailbox's past mail: the day range is searched on
// the server and the headers of the mails found are read (no body, no AI
// request); the answer is a new "ready" run with those mails as members, or
// the stored run of the same scope, finished at once when its results are
// all there.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/mail/mail_services.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/review_run.h"

namespace vurn::app::mail_review {

inline constexpr const char* kChooseMailSourceText = "请选择邮箱来源";

struct PlannedReview {
  domain::model::ReviewRun run;  // with the counts of the ledger
  std::string scope_id;
  bool analysis_started = false;
  bool reused = false;
  bool can_summarize = false;
  std::optional<std::string> summary_job;
  std::optional<std::string> summary_status;
};

// The run's fields inline, with the planning's own keys beside them.
domain::json::Value planned_review_value(const PlannedReview& planned);

// `caller` is the request's connection (for the history lock) and
// `operation_id` the control operation that records the run.
boost::asio::awaitable<Result<PlannedReview>> plan_review_run(mail::MailServices core,
                                                              const control::RequestContext* caller,
                                                              std::optional<std::string> operation_id,
                                                              std::string source_id, std::string from,
                                                              std::string through);

}  // namespace vurn::app::mail_review
