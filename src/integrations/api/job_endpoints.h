#pragma once
// GET "/v1/jobs/{id}", POST "/v1/jobs/{id}/cancel" and GET "/v1/health". A
// caller sees and cancels only its own source's jobs; any other job is
// answered like one that does not exist.

#include "domain/json/value.h"
#include "domain/model/job.h"
#include "integrations/api/api_reply.h"
#include "integrations/api/request_gate.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vurn::integrations::api {

inline constexpr const char* kJobNotFoundText = "Job not found";
inline constexpr const char* kServiceName = "vurn-desktop";

boost::asio::awaitable<Response> api_get_job(std::shared_ptr<ApiState> state, ApiRequest request, std::string id);
boost::asio::awaitable<Response> api_cancel_job(std::shared_ptr<ApiState> state, ApiRequest request, std::string id);
boost::asio::awaitable<Response> api_health(std::shared_ptr<ApiState> state);

// The job as the job replies describe it; keys in ascending order.
domain::json::Object api_job_view(const domain::model::Job& job);
// The health reply at `now_ms`.
domain::json::Object health_reply(const HealthInputs& inputs, std::int64_t now_ms);

}  // namespace vurn::integrations::api
