#pragma once
// The camera worker: one thread that owns the native camera. Every camera
// use is a request to it (camera_request, from blocking threads; at most
// 30 s), answered once: the device list, the preview session with its
// numbered PNG frames, a capture burst of 8 frames. The worker closes the
// camera by itself 3 s after the last preview poll, or when the session
// becomes unavailable. Process-wide beside it: the cancel generation, the
// active preview session and the camera permission state.
//
//   auto started = camera_request(CameraKind::start_preview, id);  // {"session_id",...}
//   auto frame = camera_request(CameraKind::preview_frame, session_id);
//   cancel_camera_for_session_state(session_id);                    // stops it

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::platform::camera {

inline constexpr const char* kInvalidCameraIdText = "Camera identifier is invalid";
inline constexpr const char* kCancelledText = "Camera operation was cancelled";
inline constexpr const char* kPreviewCancelledText = "Camera preview was cancelled";
inline constexpr const char* kOtherCameraText = "Stop the current preview before using another camera";
inline constexpr const char* kTimedOutText = "Camera operation timed out";
inline constexpr const char* kUnexpectedReplyText = "Unexpected camera response";
inline constexpr const char* kNoCameraText = "未发现可用摄像头，请连接设备后刷新列表";
inline constexpr const char* kStoppedText = "电脑已锁屏或休眠，摄像头操作已停止";

enum class CameraKind { list, start_preview, preview_frame, stop, capture };

// Frames one after another, each width × height × 4 bytes of BGRA.
struct FrameBurst {
  std::vector<std::uint8_t> pixels;
  std::uint32_t frame_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CameraError {
  std::string message;
};

using CameraReply = std::variant<CameraError, domain::json::Value, FrameBurst>;

// Sends one request stamped with the current cancel generation and waits
// for its reply; starts the worker on first use.
CameraReply camera_request(CameraKind kind, std::string argument = {});

// A JSON reply, or its error ("Unexpected camera response" for frames).
Result<domain::json::Value> camera_json(CameraReply reply);

// 1 to 512 bytes, none below U+0020 nor U+007F to U+009F.
Result<void> validate_camera_id(std::string_view id);

// The worker's message for a native status code.
std::string camera_status_message(int code);

// Ends the preview of `session` (every preview without one): clears the
// active session, increases the cancel generation, cancels the native
// camera and posts a stop to a running worker. Nothing for another session.
Result<void> cancel_camera_for_session_state(std::optional<std::string_view> session);

bool camera_preview_active();
// Whether a camera request has started the worker.
bool camera_worker_running();
// Requests sent to the running worker that it has not taken up yet.
std::size_t camera_requests_waiting();
std::uint64_t camera_generation();

// For tests: from the first call on, the idle close reads a clock that stands
// still but for these calls, each moving it on by `by`.
void advance_camera_idle_clock(std::chrono::milliseconds by);

// 0 unknown, 1 authorized, 2 denied, 3 unavailable.
void set_camera_permission(int value);
// "unknown", "authorized", "denied" or "unavailable"; a device change seen
// since the last read turns "unavailable" back into "unknown".
std::string camera_permission_status();

}  // namespace vurn::platform::camera
