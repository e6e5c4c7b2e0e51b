/*
 * Runs one camera through a capture source that is fixed at first use and shared by the C
 * functions. Opening closes the previous camera, finds the device in a fresh list and sets the
 * flags that reads check. A read waits on the source without the lock, so a cancel from another
 * thread can set the stop flag and interrupt it. Session availability is checked both before and
 * after the slow steps.
 */
#include "platform/native/camera.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/camera/v4l2_source.h"
#include "platform/native/native_json.h"
#include "platform/native/session.h"

namespace vurn::platform::native {
namespace {

// Largest width or height accepted from a source; it also limits a frame buffer to 1920 × 1920 × 4
// = 14,745,600 bytes.
constexpr std::uint32_t kMaxSide = 1920;

struct CameraModule {
  std::mutex lock;  // guards source (once chosen) and the open state's flags
  std::unique_ptr<camera::CaptureSource> source;
  bool open = false;
  bool stopped = false;  // set by cancel and close; a new open clears it
};

CameraModule& module() {
  static auto* made = new CameraModule();  // lives as long as the process
  return *made;
}

// The chosen source; the V4L2 one when nobody chose before.
camera::CaptureSource& source_of(CameraModule& m) {
  // Once set, the source is never replaced, so the returned reference can be used after the lock
  // is released.
  std::lock_guard guard(m.lock);
  if (!m.source) m.source = camera::make_v4l2_source();
  return *m.source;
}

char* open_status(int status) { return native_text("{\"status\":" + std::to_string(status) + "}"); }

}  // namespace

bool install_capture_source(std::unique_ptr<camera::CaptureSource> source) {
  auto& m = module();
  std::lock_guard guard(m.lock);
  if (m.source) return false;
  m.source = std::move(source);
  return true;
}

}  // namespace vurn::platform::native

using vurn::platform::native::json_escape;
using vurn::platform::native::native_text;

extern "C" {

char* vurn_win_camera_list() {
  auto devices = vurn::platform::native::source_of(vurn::platform::native::module()).list();
  if (!devices) return native_text("{\"error\":\"Camera device enumeration failed\"}");
  std::string out = "[";
  for (std::size_t i = 0; i < devices->size(); ++i) {
    // The first device in the source's order is reported as the default; no devices give "[]".
    if (i > 0) out += ",";
    out += "{\"id\":" + json_escape((*devices)[i].id) + ",\"name\":" + json_escape((*devices)[i].name) +
           ",\"is_default\":" + (i == 0 ? "true" : "false") + "}";
  }
  return native_text(out + "]");
}

char* vurn_win_camera_open(const char* device_id) {
  if (vurn_win_session_unavailable()) return vurn::platform::native::open_status(-8);
  auto& m = vurn::platform::native::module();
  auto& source = vurn::platform::native::source_of(m);
  // Needed even when the new open fails later: the old camera is released and reads answer -4.
  vurn_win_camera_close();
  const std::string wanted = device_id == nullptr ? std::string() : std::string(device_id);
  auto devices = source.list();
  if (!devices) return vurn::platform::native::open_status(-4);
  const vurn::platform::camera::CameraDevice* found = nullptr;
  for (const auto& device : *devices) {
    if (device.id == wanted) {
      found = &device;
      break;
    }
  }
  if (found == nullptr) return vurn::platform::native::open_status(-9);
  if (const int status = source.open(*found); status != 0) {
    source.close();
    // Positive codes become -4, because the caller expects failures to be negative.
    return vurn::platform::native::open_status(status < 0 ? status : -4);
  }
  {
    std::lock_guard guard(m.lock);
    m.open = true;
    // The close above set stopped; without clearing it every read would answer -8.
    m.stopped = false;
  }
  // The session may have become unavailable while the device was opening, so the camera is not
  // left running.
  if (vurn_win_session_unavailable()) {
    vurn_win_camera_close();
    return vurn::platform::native::open_status(-8);
  }
  return native_text("{\"status\":0,\"device_id\":" + json_escape(found->id) + ",\"device_name\":" +
                     json_escape(found->name) + "}");
}

std::int32_t vurn_win_camera_read_frame(std::uint8_t** pixels, std::uint32_t* width, std::uint32_t* height) {
  if (pixels == nullptr || width == nullptr || height == nullptr) return -4;
  *pixels = nullptr;
  if (vurn_win_session_unavailable()) return -8;
  auto& m = vurn::platform::native::module();
  auto& source = vurn::platform::native::source_of(m);
  {
    std::lock_guard guard(m.lock);
    // Tested before stopped, since close sets both flags: a closed camera answers -4, a cancelled
    // one -8.
    if (!m.open) return -4;
    if (m.stopped) return -8;
  }
  vurn::platform::camera::BgraFrame frame;
  // Waits up to two seconds without the lock; holding it would block cancel until the wait ended.
  const int status = source.read(frame, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  {
    std::lock_guard guard(m.lock);
    // A cancel during the wait wins over the read's own status, and a frame that did arrive is
    // dropped.
    if (m.stopped) return -8;
  }
  if (vurn_win_session_unavailable()) return -8;
  if (status != 0) return status < 0 ? status : -4;
  // The product could wrap for absurd sizes, but it is used only after both sides have passed the
  // limit below. A 1280 × 720 frame needs 3,686,400 bytes.
  const std::size_t bytes = std::size_t{frame.width} * frame.height * 4;
  if (frame.width < 1 || frame.height < 1 || frame.width > vurn::platform::native::kMaxSide ||
      frame.height > vurn::platform::native::kMaxSide || frame.pixels.size() < bytes) {
    return -4;
  }
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (buffer == nullptr) return -4;
  std::memcpy(buffer, frame.pixels.data(), bytes);
  // Every fourth byte is alpha; it is set to opaque whatever the source left there.
  for (std::size_t i = 3; i < bytes; i += 4) buffer[i] = 255;
  *pixels = buffer;
  *width = frame.width;
  *height = frame.height;
  return 0;
}

void vurn_win_camera_cancel() {
  auto& m = vurn::platform::native::module();
  std::lock_guard guard(m.lock);
  if (!m.open || !m.source) return;
  m.stopped = true;
  // Called under the lock, so it cannot come after a close has cleared the open flag.
  m.source->interrupt();
}

void vurn_win_camera_close() {
  auto& m = vurn::platform::native::module();
  {
    std::lock_guard guard(m.lock);
    if (!m.source) return;
    m.stopped = true;
    m.open = false;
  }
  // Runs outside the lock, so a slow close does not hold up a concurrent cancel.
  m.source->close();
}

}  // extern "C"
