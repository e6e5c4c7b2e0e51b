#pragma once
// The protocol error of a failed action: the failure's own text is matched
// against fixed rules and then discarded, so that no handler, store or
// system text reaches a client. Pure functions; any thread.

#include <optional>
#include <string_view>

#include "app/router/dispatcher.h"
#include "control/request_handler.h"

namespace vurn::app::router {

// The code of every failure outside the fixed rules; its message sends the
// user to the service log.
inline constexpr std::string_view kActionFailedCode = "action_failed";
inline constexpr std::string_view kDispatchLogTarget = "vurn_desktop_lib::control::dispatch";

// A failed connection test that names its cause: the server refused the key
// (an authentication failure), it could not be reached (no connection, a
// time-out), or it answered with another HTTP status.
inline constexpr std::string_view kKeyRefusedCode = "key_refused";
inline constexpr std::string_view kKeyRefusedText = "The server refused the key";
inline constexpr std::string_view kServerUnreachableCode = "server_unreachable";
inline constexpr std::string_view kServerUnreachableText = "Cannot reach the server";
// The key was saved for another address than the one now set: the message
// is the service's own sentence ("AI 摘要服务地址已更换，请重新保存新地址对应的 API Key"),
// which names the service and where to save the key again.
inline constexpr std::string_view kKeyForOtherAddressCode = "key_for_other_address";
// A server that answered the test with an HTTP status other than a refused
// key: "The server answered 503".
inline constexpr std::string_view kServerAnsweredCode = "server_answered";
inline constexpr std::string_view kServerAnsweredText = "The server answered ";

// The text itself when it is one of the five shortcut conflict codes.
std::optional<std::string_view> shortcut_conflict_code(std::string_view text);

// Whether the failure's text says that the disk (or the database file) has
// no room left.
bool is_disk_full(std::string_view text);

// A success passes unchanged; a failure becomes its (code, message).
control::RouterAnswer map_action_error(ActionResult result, std::string_view name);

}  // namespace vurn::app::router
