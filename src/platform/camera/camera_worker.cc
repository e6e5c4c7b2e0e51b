/*
 * Serializes camera work on one detached thread. camera_request stamps a request with the current
 * generation, queues it and waits on its future; the worker takes requests in order, drops camera
 * work whose stamp is stale, and answers through the promise. Cancelling comes from other threads:
 * it clears the shared active session, raises the generation and then queues a stop, so work under
 * way notices at its next check and the worker itself closes the camera. Between requests the
 * worker also closes a preview that is no longer polled.
 */
#include "platform/camera/camera_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/camera/preview_image.h"
#include "platform/native/camera.h"
#include "platform/native/native_json.h"
#include "platform/native/session.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform::camera {
namespace {

using domain::json::Object;
using domain::json::Value;
using Clock = std::chrono::steady_clock;

// The longest sleep without a request, and so how late the idle close can be noticed: about 3.2 s
// after the last poll on a quiet queue.
constexpr auto kLoopWait = std::chrono::milliseconds(200);
constexpr auto kIdleClose = std::chrono::seconds(3);
constexpr auto kBurstGap = std::chrono::milliseconds(90);
constexpr auto kReplyWait = std::chrono::seconds(30);
constexpr std::uint32_t kBurstFrames = 8;
constexpr std::uint32_t kMaxSide = 1920;

// Raised by each cancel that applies. A request whose stamp differs from it is stale, so one
// increment cancels both queued and running work.
std::atomic<std::uint64_t> generation{0};
std::atomic<std::uint8_t> permission{0};
std::atomic<std::uint64_t> seen_device_changes{0};
// The time the idle close reads, once a test set it (see advance_camera_idle_clock);
// zero: the steady clock.
std::atomic<Clock::rep> idle_clock_ticks{0};

Clock::time_point idle_now() {
  const Clock::rep held = idle_clock_ticks.load();
  return held != 0 ? Clock::time_point(Clock::duration(held)) : Clock::now();
}

// The preview session as other threads see it. It is kept apart from the worker's own session_ so
// that a cancel can end a preview at once, without waiting for the worker.
struct ActiveSession {
  std::mutex lock;
  std::optional<std::string> id;
};

// Never deleted, because the detached worker may still use it while static objects are destroyed
// at process exit.
ActiveSession& active_session() {
  static auto* made = new ActiveSession();
  return *made;
}

void set_active(std::optional<std::string> id) {
  auto& active = active_session();
  std::lock_guard guard(active.lock);
  active.id = std::move(id);
}

bool is_active(const std::string& id) {
  auto& active = active_session();
  std::lock_guard guard(active.lock);
  return active.id == id;
}

// Move-only because of the promise; the caller must take the future before posting it.
struct Request {
  CameraKind kind;
  std::string argument;
  std::uint64_t generation;
  std::promise<CameraReply> reply;
};

Value preview_object(bool active, Value error, Value image, std::uint64_t sequence) {
  return Value(Object{{"active", Value(active)}, {"error", std::move(error)}, {"image", std::move(image)},
                      {"sequence", Value(sequence)}});
}

Value inactive() { return preview_object(false, nullptr, nullptr, 0); }

// The status message with its effect on the permission state.
std::string status_failure(int code) {
  // -1 becomes denied; -3 and -9 become unavailable. Other codes leave the permission as it was,
  // since they say nothing about access or presence.
  if (code == -1) permission.store(2);
  if (code == -3 || code == -9) permission.store(3);
  return camera_status_message(code);
}

class Worker {
 public:
  void post(Request request) {
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(request));
    }
    wake_.notify_one();
  }

  std::size_t waiting() {
    std::lock_guard guard(lock_);
    return queue_.size();
  }

  // Never returns. The timed wait lets idle_check run even when nothing is posted, and the request
  // is handled outside lock_, so callers can go on queueing during a slow camera call.
  void run() {
    for (;;) {
      std::optional<Request> request;
      {
        std::unique_lock guard(lock_);
        wake_.wait_for(guard, kLoopWait, [this] { return !queue_.empty(); });
        if (!queue_.empty()) {
          request = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (request) {
        CameraReply reply = handle(*request);
        try {
          request->reply.set_value(std::move(reply));
        } catch (const std::future_error&) {
        }
      }
      idle_check();
    }
  }

 private:
  // Listing and stopping skip the stamp check: a stop must close the camera even if another cancel
  // has raised the generation since it was posted. The other kinds are refused when stale, before
  // they touch the camera.
  CameraReply handle(Request& request) {
    switch (request.kind) {
      case CameraKind::list: return list();
      case CameraKind::stop:
        close_camera();
        return Value(nullptr);
      default: break;
    }
    current_stamp_ = request.generation;
    if (request.generation != generation.load()) return CameraError{kCancelledText};
    switch (request.kind) {
      case CameraKind::start_preview: return start_preview(request.argument);
      case CameraKind::preview_frame: return preview_frame(request.argument);
      default: return capture(request.argument, request.generation);
    }
  }

  CameraReply list() {
    auto parsed = native::parse_native_json(vurn_win_camera_list());
    if (!parsed) return CameraError{parsed.error().message()};
    if (parsed->is_array()) {
      if (parsed->as_array().empty()) {
        permission.store(3);
      } else {
        // Finding a device disproves only "unavailable". The exchange leaves authorized and denied
        // alone, since a listing does not show whether access is granted.
        std::uint8_t unavailable = 3;
        permission.compare_exchange_strong(unavailable, 0);
      }
      return std::move(*parsed);
    }
    if (const Value* error = parsed->find("error"); error != nullptr && error->is_string()) {
      return CameraError{error->as_string()};
    }
    return CameraError{"Could not enumerate cameras"};
  }

  // Closes whatever was open first, so a failed open leaves no device or session behind. On
  // success it returns the whole native reply, to which start_preview adds the session id.
  Result<Value> open_camera(const std::string& id) {
    close_camera();
    if (vurn_win_session_unavailable()) return fail(camera_status_message(-8));
    // c_str() would end at an embedded NUL and could name a different device.
    if (id.find('\0') != std::string::npos) return fail(kInvalidCameraIdText);
    auto parsed = native::parse_native_json(vurn_win_camera_open(id.c_str()));
    if (!parsed) return std::unexpected(parsed.error());
    // Stays -4, a failed start, when the reply has no integer status.
    int code = -4;
    if (const Value* status = parsed->find("status"); status != nullptr) {
      // Going through 32 bits restores a negative code that was written as unsigned: 4294967295
      // becomes -1.
      if (status->kind() == Value::Kind::kUnsigned) code = static_cast<int>(static_cast<std::uint32_t>(status->as_unsigned()));
      if (status->kind() == Value::Kind::kSigned) code = static_cast<int>(static_cast<std::uint32_t>(status->as_signed()));
    }
    if (code != 0) return fail(status_failure(code));
    permission.store(1);
    const Value* device = parsed->find("device_id");
    // An empty string still marks the camera as open for idle_check; only a reset value means
    // closed.
    open_device_ = device != nullptr && device->is_string() ? device->as_string() : std::string();
    return std::move(*parsed);
  }

  // Copies one native frame into a burst of one. The native buffer is released with free on both
  // the failure and the success path, so it must not be used after this returns.
  Result<FrameBurst> read_frame() {
    if (vurn_win_session_unavailable()) return fail(camera_status_message(-8));
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const int code = vurn_win_camera_read_frame(&pixels, &width, &height);
    if (code != 0) {
      std::free(pixels);
      return fail(status_failure(code));
    }
    FrameBurst burst;
    // Sides are limited to 1 to 1920 before the size is computed, so a copy is at most 1920 × 1920
    // × 4 = 14,745,600 bytes. A frame outside this is reported as -4.
    if (pixels != nullptr && width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide) {
      burst.pixels.assign(pixels, pixels + std::size_t{width} * height * 4);
      burst.frame_count = 1;
      burst.width = width;
      burst.height = height;
    }
    std::free(pixels);
    if (burst.frame_count == 0) return fail(camera_status_message(-4));
    return burst;
  }

  // Takes 8 frames with 7 gaps of 90 ms, at least 630 ms in all. The stamp is checked before each
  // frame, so a cancel ends the burst early. One failed read or a change of size discards the
  // whole burst, because the frames are packed together under a single width and height.
  Result<FrameBurst> capture_burst(std::uint64_t stamp) {
    if (generation.load() != stamp) return fail(kCancelledText);
    auto burst = read_frame();
    if (!burst) return burst;
    for (std::uint32_t i = 1; i < kBurstFrames; ++i) {
      if (generation.load() != stamp) return fail(kCancelledText);
      std::this_thread::sleep_for(kBurstGap);
      auto frame = read_frame();
      if (!frame) return frame;
      if (frame->width != burst->width || frame->height != burst->height) return fail(camera_status_message(-4));
      burst->pixels.insert(burst->pixels.end(), frame->pixels.begin(), frame->pixels.end());
    }
    burst->frame_count = kBurstFrames;
    return burst;
  }

  // Returns the worker to its closed state, the shared active session included. It also runs when
  // nothing is open, as at the start of every open_camera.
  void close_camera() {
    set_active(std::nullopt);
    vurn_win_camera_close();
    open_device_.reset();
    session_.reset();
    last_poll_.reset();
  }

  CameraReply start_preview(const std::string& id) {
    auto opened = open_camera(id);
    if (!opened) return CameraError{opened.error().message()};
    Value result = std::move(*opened);
    // Opening can take a while; a cancel during it must not be followed by a session being
    // published.
    if (generation.load() != current_stamp_) {
      close_camera();
      return CameraError{kPreviewCancelledText};
    }
    auto session = random_uuid_v4();
    release_thread_crypto_state();
    if (!session) {
      close_camera();
      return CameraError{"Camera state is unavailable"};
    }
    session_ = *session;
    // Starts the idle period now, so a preview that is never polled is closed too.
    last_poll_ = idle_now();
    sequence_ = 0;
    set_active(*session);
    result.set("session_id", *session);
    return result;
  }

  // Needs both the worker's session and the shared one to match, since a cancel clears the shared
  // one before the worker gets to its stop. A failed read closes the camera and is answered as an
  // inactive preview carrying the error text, while a failed encoding is a CameraError and leaves
  // the preview open.
  CameraReply preview_frame(const std::string& id) {
    if (session_ != id || !is_active(id)) return inactive();
    last_poll_ = idle_now();
    auto frame = read_frame();
    if (!frame) {
      close_camera();
      return preview_object(false, Value(frame.error().message()), nullptr, 0);
    }
    BgraFrame bgra{std::move(frame->pixels), frame->width, frame->height};
    auto url = preview_data_url(bgra);
    if (!url) return CameraError{url.error().message()};
    // Checked again after reading and encoding, so that a preview cancelled meanwhile does not
    // deliver one more picture.
    if (vurn_win_session_unavailable() || generation.load() != current_stamp_ || !is_active(id)) {
      close_camera();
      return inactive();
    }
    // Counts delivered frames only; the first of a session is 1, and inactive replies carry 0.
    ++sequence_;
    return preview_object(true, nullptr, Value(std::move(*url)), sequence_);
  }

  // Without a preview, opens the camera just for the burst and closes it whatever the outcome.
  // During a preview it borrows the open camera, but only when `id` equals the device id reported
  // at opening; another device is refused and the preview goes on.
  CameraReply capture(const std::string& id, std::uint64_t stamp) {
    if (!session_) {
      auto opened = open_camera(id);
      if (!opened) return CameraError{opened.error().message()};
      auto burst = capture_burst(stamp);
      close_camera();
      if (!burst) return CameraError{burst.error().message()};
      return std::move(*burst);
    }
    if (open_device_ && *open_device_ == id) {
      auto burst = capture_burst(stamp);
      if (!burst) {
        close_camera();
        return CameraError{burst.error().message()};
      }
      // The burst kept the worker from serving polls, so the idle period starts afresh.
      last_poll_ = idle_now();
      return std::move(*burst);
    }
    return CameraError{kOtherCameraText};
  }

  // Runs after every turn of the loop. The idle limit needs last_poll_, which only a preview sets.
  void idle_check() {
    if (!open_device_) return;
    if (vurn_win_session_unavailable()) {
      close_camera();
    } else if (last_poll_ && idle_now() - *last_poll_ > kIdleClose) {
      close_camera();
    }
  }

  // The generation the request being handled was stamped with.
  std::uint64_t current_stamp_ = 0;
  // Guards queue_ alone. The fields from open_device_ on, and current_stamp_, belong to the worker
  // thread and need no lock.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::optional<std::string> open_device_;
  std::optional<std::string> session_;
  std::optional<Clock::time_point> last_poll_;
  std::uint64_t sequence_ = 0;
};

// Lets cancelling and the status functions find the worker without starting one.
std::atomic<Worker*> running{nullptr};

// The first call creates the worker. If the thread cannot start, the exception leaves the static
// unset and `running` null, so a later request tries again.
Worker& worker() {
  static Worker* made = [] {
    auto* w = new Worker();  // lives as long as the process
    std::thread([w] { w->run(); }).detach();
    running.store(w);
    return w;
  }();
  return *made;
}

}  // namespace

// Must not be called on the worker thread, which would wait for itself until the timeout. A
// timeout abandons only the wait: the request stays with the worker, and its late reply is
// discarded.
CameraReply camera_request(CameraKind kind, std::string argument) {
  Request request{kind, std::move(argument), generation.load(), {}};
  auto reply = request.reply.get_future();
  try {
    worker().post(std::move(request));
  } catch (const std::system_error&) {
    return CameraError{"Camera worker is unavailable"};
  }
  if (reply.wait_for(kReplyWait) != std::future_status::ready) return CameraError{kTimedOutText};
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return CameraError{kTimedOutText};
  }
}

Result<Value> camera_json(CameraReply reply) {
  if (auto* error = std::get_if<CameraError>(&reply)) return fail(error->message);
  if (auto* value = std::get_if<Value>(&reply)) return std::move(*value);
  return fail(kUnexpectedReplyText);
}

// Works on bytes and does not otherwise check the UTF-8. For example, C2 85 (U+0085) is refused,
// while C2 A0 and C3 80 pass.
Result<void> validate_camera_id(std::string_view id) {
  if (id.empty() || id.size() > 512) return fail(kInvalidCameraIdText);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte < 0x20 || byte == 0x7F) return fail(kInvalidCameraIdText);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return fail(kInvalidCameraIdText);
    }
  }
  return {};
}

std::string camera_status_message(int code) {
  switch (code) {
    case -1: return "尚未获得摄像头权限，请先在系统设置中授权";
    case -2: return "摄像头正被其他应用使用，请关闭占用它的应用后重试";
    case -3: return kNoCameraText;
    case -4: return "摄像头无法启动，请检查设备连接或更换摄像头";
    case -5: return "摄像头采样超时，请检查预览画面后重试";
    case -7: return "摄像头任务无法在当前线程执行，请重试";
    case -8: return kStoppedText;
    case -9: return "所选摄像头已断开，请重新选择；不会自动切换到其他设备";
    default: return "摄像头暂时不可用，请稍后重试";
  }
}

// The order matters: clearing the session stops further frames, raising the generation makes
// earlier requests stale, and only then is the native camera cancelled. The stop goes in last,
// behind requests that now fail their stamp check.
Result<void> cancel_camera_for_session_state(std::optional<std::string_view> session) {
  {
    auto& active = active_session();
    std::lock_guard guard(active.lock);
    if (session && (!active.id || *active.id != *session)) return {};
    active.id.reset();
  }
  const std::uint64_t next = generation.fetch_add(1) + 1;
  vurn_win_camera_cancel();
  if (Worker* w = running.load()) w->post(Request{CameraKind::stop, {}, next, {}});
  return {};
}

bool camera_preview_active() {
  auto& active = active_session();
  std::lock_guard guard(active.lock);
  return active.id.has_value();
}

bool camera_worker_running() { return running.load() != nullptr; }

std::size_t camera_requests_waiting() {
  Worker* w = running.load();
  return w ? w->waiting() : 0;
}

std::uint64_t camera_generation() { return generation.load(); }

// Only the first call copies the steady clock; later ones add to the held time. The idle close
// needs more than 3 s, so moves of 2000 and 1001 ms after a poll trigger it, while exactly 3000 ms
// does not.
void advance_camera_idle_clock(std::chrono::milliseconds by) {
  Clock::rep unset = 0;
  idle_clock_ticks.compare_exchange_strong(unset, Clock::now().time_since_epoch().count());
  idle_clock_ticks.fetch_add(std::chrono::duration_cast<Clock::duration>(by).count());
}

void set_camera_permission(int value) { permission.store(static_cast<std::uint8_t>(value)); }

std::string camera_permission_status() {
  const std::uint64_t changes = vurn_win_device_change_count();
  // The exchange makes each new count act once. Only "unavailable" is reset, so plugging in a
  // device does not undo a denial.
  if (seen_device_changes.exchange(changes) != changes) {
    std::uint8_t unavailable = 3;
    permission.compare_exchange_strong(unavailable, 0);
  }
  switch (permission.load()) {
    case 1: return "authorized";
    case 2: return "denied";
    case 3: return "unavailable";
    default: return "unknown";
  }
}

}  // namespace vurn::platform::camera
