#pragma once
// The camera presence check: one face identity operation on a blocking
// thread, folded into the presence record only when nothing else changed the
// presence picture meanwhile (generation and cancel token, input activity,
// player changes, a lock) and no keyboard or mouse input was seen. A user
// request runs it as check_presence; the presence scheduler runs it as the
// automatic verify_presence_with_camera.
//
//   auto answer = co_await check_presence(core, "verify", call.context);
//   // {"outcome": "owner", ..., "applied": true}

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/presence/presence_services.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/system_state.h"

namespace vurn::app::core {

inline constexpr const char* kCameraConfirmedReason = "摄像头确认你仍在电脑前";
inline constexpr const char* kCameraUnavailableReason = "摄像头暂不可用，等待键鼠活动";
inline constexpr const char* kSpeakOnReturnText = "等待你回来后继续播报";

// The outcome's JSON form with "applied", or an error text. "enroll" and
// "enroll_add" need the caller's history unlocked.
boost::asio::awaitable<Result<domain::json::Value>> check_presence(
    PresenceServices core, std::string action, const control::RequestContext* caller,
    std::shared_ptr<const platform::SystemState> system = {});

// The automatic check ("verify" with the automatic mark).
boost::asio::awaitable<Result<domain::json::Value>> verify_presence_with_camera(
    PresenceServices core, std::shared_ptr<const platform::SystemState> system = {});

}  // namespace vurn::app::core
