#pragma once
// POST "/v1/events" and POST "/v1/speak": a local program hands over a
// message to be summarised ("event") or a text to be spoken as it stands
// ("speak"); the core stores it and the reply names its job.

#include "domain/model/incoming.h"
#include "integrations/api/api_core.h"
#include "integrations/api/api_reply.h"
#include "integrations/api/request_gate.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace vurn::integrations::api {

inline constexpr const char* kLastReceivedPrefix = "source_last_received:";

boost::asio::awaitable<Response> api_post_event(std::shared_ptr<ApiState> state, ApiRequest request);
boost::asio::awaitable<Response> api_post_speak(std::shared_ptr<ApiState> state, ApiRequest request);
// The body both routes share, after the body was read.
boost::asio::awaitable<Response> api_submit_message(std::shared_ptr<ApiState> state, domain::model::Incoming incoming,
                                                    const ApiRequest& request, std::string kind);
// Notes the current wall-clock time as the source's last delivery, on the
// connection: a write that shares the commit of the message or reminder
// batch it follows, whose failure the caller drops.
Result<void> record_source_last_received(storage::sqlite::Connection& connection, std::string_view source_id);

}  // namespace vurn::integrations::api
