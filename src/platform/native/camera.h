#pragma once
// The native camera: list, open, read, cancel and close of the one camera a
// process may hold open, behind the capture source chosen once per process.
// List, open, read and close run on the camera worker thread only; cancel
// may run on any thread. Texts follow native_json.h; the pixel buffer is
// malloc'd (release with vurn_win_free).

#include <cstdint>
#include <memory>

#include "platform/camera/capture_source.h"

extern "C" {
// The device list [{"id","name","is_default"}], or
// {"error":"Camera device enumeration failed"}.
char* vurn_win_camera_list();
// {"status":0,"device_id","device_name"} or {"status":<negative code>}.
char* vurn_win_camera_open(const char* device_id);
// One BGRA top-down frame; the status code.
std::int32_t vurn_win_camera_read_frame(std::uint8_t** pixels, std::uint32_t* width, std::uint32_t* height);
// Every later read answers -8 until the next open; wakes a read in progress.
void vurn_win_camera_cancel();
void vurn_win_camera_close();
}

namespace vurn::platform::native {

// Chooses the process's capture source before the first camera call; false
// (and `source` dropped) once one is in use.
bool install_capture_source(std::unique_ptr<camera::CaptureSource> source);

}  // namespace vurn::platform::native
