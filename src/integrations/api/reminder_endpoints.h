#pragma once
// The reminder routes of the local API: POST "/v1/reminders/batch" creates a
// batch of plans for the caller's source (once per batch id), GET
// "/v1/reminders" lists the caller's plans, POST "/v1/reminders/{id}/action"
// pauses, resumes or cancels one of them. A caller only ever reaches its own
// source's plans.

#include "integrations/api/api_core.h"
#include "integrations/api/api_reply.h"
#include "integrations/api/request_gate.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace vurn::integrations::api {

boost::asio::awaitable<Response> api_create_reminder_batch(std::shared_ptr<ApiState> state, ApiRequest request);
boost::asio::awaitable<Response> api_list_reminders(std::shared_ptr<ApiState> state, ApiRequest request);
// The action is the body's "action" member when it is a string; otherwise
// the empty text, which the store refuses.
boost::asio::awaitable<Response> api_reminder_plan_action(std::shared_ptr<ApiState> state, ApiRequest request,
                                                          std::string id);

}  // namespace vurn::integrations::api
