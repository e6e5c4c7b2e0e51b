/*
 * Drives the camera worker through camera_request and checks its replies, the permission state,
 * cancellation and the saved camera choice. A shared CameraScript stands in for the hardware:
 * tests set its devices, pictures and status codes, and read back how often the camera was read or
 * closed. The worker runs beside the test thread, so script fields are changed under the script's
 * lock and later effects are awaited with eventually. Worker and script outlive each test, which
 * is why SetUp cancels, stops and resets before anything else. CameraSelectionTest builds on the
 * same fixture and adds the file that holds the default camera.
 */
#include "platform/camera/camera_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "domain/json/text_writer.h"
#include "domain/text/base64.h"
#include "platform/camera/selection.h"
#include "platform/native/camera.h"
#include "platform/native/session.h"
#include "platform/session/session_observer.h"
#include "platform/tray/tray.h"
#include "support/camera_session.h"
#include "support/image_sequence_source.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::platform::camera {
namespace {

using domain::json::Value;
using testing::CameraScript;

// The number counts waits of 10 ms: the default of 500 gives about five seconds, and 6000 about a
// minute.
template <class F>
bool eventually(F condition, int tenths_of_ms = 500) {
  for (int i = 0; i < tenths_of_ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a condition met during that sleep still counts.
  return condition();
}

// Sets the locked hint of login session c1 over the system bus. A failed command ends only this
// helper, not the calling test, which has to wait for the observer to see the change anyway.
void logind_lock(bool locked) {
  const std::string command =
      "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 -m "
      "org.freedesktop.login1.Session.SetLockedHint " + std::string(locked ? "true" : "false") + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

Value json_of(CameraReply reply) {
  auto value = camera_json(std::move(reply));
  // The message is evaluated only when the check fails, so error() is not called on a good value.
  // The empty Value returned then lets the test run on to its own checks.
  EXPECT_TRUE(value) << value.error().message();
  return value ? *value : Value();
}

std::string error_of(CameraReply reply) {
  // A reply that is no error yields a marker text, so a comparison with an expected message fails
  // readably.
  if (auto* error = std::get_if<CameraError>(&reply)) return error->message;
  return "<no error>";
}

std::string text(const Value& v) { return domain::json::to_text(v); }

// The RGBA pixels of a frame reply's data URL.
std::vector<std::uint8_t> frame_pixels(const Value& frame, int& width, int& height) {
  const Value* image = frame.find("image");
  // An inactive reply has a null image. The caller's width and height then stay as they were, at
  // 0, and its size assertions stop the test before it indexes the empty pixels.
  if (image == nullptr || !image->is_string()) return {};
  // The prefix is cut off by length alone, without comparing it.
  auto png = domain::text::decode_base64(image->as_string().substr(std::string("data:image/png;base64,").size()));
  if (!png) return {};
  auto decoded = decode_png_rgba({reinterpret_cast<const unsigned char*>(png->data()), png->size()});
  if (!decoded) return {};
  width = decoded->width;
  height = decoded->height;
  return decoded->rgba;
}

// The worker, the native camera and the session observer are the
// process's own: one bus and one picture source for the whole suite.
class CameraWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest runs this again for CameraSelectionTest, which inherits it; the script and
    // pictures of the first run are kept.
    if (script_ != nullptr) return;
    ::testing::AddGlobalTestEnvironment(new Teardown());
    ASSERT_TRUE(testing::camera_session_ready());
    script_ = testing::process_camera_script();
    ASSERT_TRUE(script_ != nullptr);
    pictures_ = new testing::TempDir();
    // The last argument is the red value of every pixel. The two pictures differ in size as well,
    // which the mid-burst test relies on.
    small_ = testing::write_picture(*pictures_ / "small.png", 64, 48, 7);
    other_ = testing::write_picture(*pictures_ / "other.png", 32, 24, 9);
  }
  // Stops the bus once, after the last suite.
  struct Teardown : ::testing::Environment {
    void TearDown() override {
      // Freed only after all suites, because the early return in SetUpTestSuite would leave the
      // second suite without its pictures.
      delete pictures_;
    }
  };

  // Ends whatever the previous test left running. The stop comes before the reset so that a close
  // it causes falls into the old counts and not into those this test checks.
  void SetUp() override {
    ASSERT_TRUE(cancel_camera_for_session_state(std::nullopt));
    json_of(camera_request(CameraKind::stop));
    script_->reset();
    {
      std::lock_guard guard(script_->lock);
      script_->devices = {{"cam0", "Front"}, {"cam1", "Back"}};
      script_->pictures = {small_};
    }
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }

  // Gives an empty string when the reply has no session id, so callers can test for a failed
  // start.
  std::string start(const std::string& id = "cam0") {
    const Value started = json_of(camera_request(CameraKind::start_preview, id));
    const Value* session = started.find("session_id");
    return session != nullptr && session->is_string() ? session->as_string() : std::string();
  }

  int closes() {
    // The worker may be closing the camera at this moment, so the count is read under the lock.
    std::lock_guard guard(script_->lock);
    return script_->closes;
  }

  static std::shared_ptr<CameraScript> script_;
  static testing::TempDir* pictures_;
  static std::string small_;
  static std::string other_;
  // GoogleTest makes a new fixture object for each test, so every test gets an empty data folder
  // and no saved choice leaks into the next.
  testing::TempDir data_;
};

std::shared_ptr<CameraScript> CameraWorkerTest::script_;
testing::TempDir* CameraWorkerTest::pictures_ = nullptr;
std::string CameraWorkerTest::small_;
std::string CameraWorkerTest::other_;

// The first device listed is marked as the default. An empty list is a valid answer that turns the
// permission state to "unavailable", whereas a failed enumeration is an error.
TEST_F(CameraWorkerTest, ListsTheDevicesAndKeepsThePermissionState) {
  EXPECT_EQ(text(json_of(camera_request(CameraKind::list))),
            R"([{"id":"cam0","is_default":true,"name":"Front"},{"id":"cam1","is_default":false,"name":"Back"}])");
  {
    std::lock_guard guard(script_->lock);
    script_->devices.clear();
  }
  EXPECT_EQ(text(json_of(camera_request(CameraKind::list))), "[]");
  EXPECT_EQ(camera_permission_status(), "unavailable");
  {
    std::lock_guard guard(script_->lock);
    script_->devices = {{"cam0", "Front"}};
  }
  // A device that comes back lifts the state to "unknown" only; "authorized" is seen after a
  // successful start, as in the next test.
  json_of(camera_request(CameraKind::list));
  EXPECT_EQ(camera_permission_status(), "unknown");
  {
    std::lock_guard guard(script_->lock);
    script_->list_fails = true;
  }
  EXPECT_EQ(error_of(camera_request(CameraKind::list)), "Camera device enumeration failed");
}

TEST_F(CameraWorkerTest, PreviewDeliversNumberedFramesOfThePicture) {
  const Value started = json_of(camera_request(CameraKind::start_preview, "cam0"));
  EXPECT_EQ(text(*started.find("status")), "0");
  EXPECT_EQ(started.find("device_id")->as_string(), "cam0");
  EXPECT_EQ(started.find("device_name")->as_string(), "Front");
  const std::string session = started.find("session_id")->as_string();
  EXPECT_EQ(session.size(), 36u);
  EXPECT_TRUE(camera_preview_active());
  EXPECT_EQ(camera_permission_status(), "authorized");
  // Numbering starts at 1 and goes up by one with each delivered frame.
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    const Value frame = json_of(camera_request(CameraKind::preview_frame, session));
    EXPECT_EQ(text(*frame.find("active")), "true");
    EXPECT_EQ(text(*frame.find("error")), "null");
    EXPECT_EQ(frame.find("sequence")->as_unsigned(), sequence);
    int width = 0;
    int height = 0;
    const auto rgba = frame_pixels(frame, width, height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    // Pixel (x, y) of the picture is red 7, green y, blue x.
    for (int y : {0, 47}) {
      for (int x : {0, 5, 63}) {
        // Four bytes per pixel, row by row: x 63, y 47 gives (47 * 64 + 63) * 4 = 12284, the last
        // pixel of the 12288 bytes. Testing the corners shows swapped axes, and red in first place
        // shows swapped channels.
        const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 4;
        EXPECT_EQ(rgba[at], 7);
        EXPECT_EQ(rgba[at + 1], y);
        EXPECT_EQ(rgba[at + 2], x);
        EXPECT_EQ(rgba[at + 3], 255);
      }
    }
  }
  const std::string inactive = R"({"active":false,"error":null,"image":null,"sequence":0})";
  // An unknown session gets an ordinary inactive reply, not an error, so a late poll from an ended
  // preview does no harm to the current one.
  EXPECT_EQ(text(json_of(camera_request(CameraKind::preview_frame, "an-old-session"))), inactive);
  // A second start ends the first session.
  const std::string second = start("cam1");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, session);
  EXPECT_EQ(text(json_of(camera_request(CameraKind::preview_frame, session))), inactive);
  // The count belongs to the session and starts again at 1.
  EXPECT_EQ(json_of(camera_request(CameraKind::preview_frame, second)).find("sequence")->as_unsigned(), 1u);
  json_of(camera_request(CameraKind::stop));
  EXPECT_FALSE(camera_preview_active());
  const int reads = script_->reads;
  EXPECT_EQ(text(json_of(camera_request(CameraKind::preview_frame, second))), inactive);
  EXPECT_EQ(script_->reads, reads);  // the camera is not touched
}

TEST_F(CameraWorkerTest, AnUnpolledPreviewClosesAfterThreeSeconds) {
  advance_camera_idle_clock(std::chrono::milliseconds(0));  // the clock stands still from here
  const std::string session = start();
  json_of(camera_request(CameraKind::preview_frame, session));
  // The worker checks for idleness after each request: once the second
  // answers, it has checked after the first.
  const auto worker_checked = [] {
    // These polls name another session and so must not count as use of the preview. If they did,
    // the idle time would start over at 3000 ms and the single millisecond added below would not
    // close it.
    for (int i = 0; i < 2; ++i) camera_request(CameraKind::preview_frame, "not-the-session");
  };
  // The limit itself is still allowed: at exactly 3000 ms the camera stays open, at 3001 ms it
  // closes.
  advance_camera_idle_clock(std::chrono::milliseconds(3000));
  worker_checked();
  EXPECT_EQ(closes(), 0);
  advance_camera_idle_clock(std::chrono::milliseconds(1));
  worker_checked();
  EXPECT_EQ(closes(), 1);
  EXPECT_FALSE(camera_preview_active());
  EXPECT_EQ(text(*json_of(camera_request(CameraKind::preview_frame, session)).find("active")), "false");
}

TEST_F(CameraWorkerTest, CapturesBurstsOnThePreviewedCameraOnly) {
  auto burst = camera_request(CameraKind::capture, "cam0");  // no preview: open, capture, close
  ASSERT_TRUE(std::holds_alternative<FrameBurst>(burst)) << error_of(burst);
  EXPECT_EQ(std::get<FrameBurst>(burst).frame_count, 8u);
  // Eight frames of 64 * 48 * 4 = 12288 bytes lie one after the other, 98304 bytes in all.
  EXPECT_EQ(std::get<FrameBurst>(burst).pixels.size(), 8u * 64 * 48 * 4);
  EXPECT_EQ(closes(), 1);

  const std::string session = start();
  auto during = camera_request(CameraKind::capture, "cam0");
  ASSERT_TRUE(std::holds_alternative<FrameBurst>(during)) << error_of(during);
  // The burst takes no number from the preview: the first polled frame is still 1.
  EXPECT_EQ(json_of(camera_request(CameraKind::preview_frame, session)).find("sequence")->as_unsigned(), 1u);
  // Asking for another camera is refused and leaves the running preview alone.
  EXPECT_EQ(error_of(camera_request(CameraKind::capture, "cam1")), kOtherCameraText);
  EXPECT_TRUE(camera_preview_active());
  // The capture succeeds, but a burst has no JSON form, so the conversion is what reports the
  // error.
  EXPECT_EQ(camera_json(camera_request(CameraKind::capture, "cam0")).error().message(), kUnexpectedReplyText);
}

TEST_F(CameraWorkerTest, ASizeChangeMidBurstEndsIt) {
  {
    std::lock_guard guard(script_->lock);
    // The third picture is 32 by 24 after two of 64 by 48. A burst keeps its frames in one buffer,
    // so they must share one size.
    script_->pictures = {small_, small_, other_};
  }
  EXPECT_EQ(error_of(camera_request(CameraKind::capture, "cam0")), "摄像头无法启动，请检查设备连接或更换摄像头");
}

TEST_F(CameraWorkerTest, StatusCodesGiveTheirMessagesAndPermission) {
  struct Case {
    int status;
    const char* message;
    const char* permission;  // after the failed open; null: as before
  };
  const std::vector<Case> cases = {
      {-1, "尚未获得摄像头权限，请先在系统设置中授权", "denied"},
      {-2, "摄像头正被其他应用使用，请关闭占用它的应用后重试", nullptr},
      {-5, "摄像头采样超时，请检查预览画面后重试", nullptr},
      {-6, "摄像头暂时不可用，请稍后重试", nullptr},
      {-8, kStoppedText, nullptr},
  };
  for (const auto& c : cases) {
    // 0 reads back as "unknown". Without this, the "denied" of the first case would carry over
    // into the cases that should leave the state unchanged.
    set_camera_permission(0);
    {
      std::lock_guard guard(script_->lock);
      script_->open_status = c.status;
    }
    EXPECT_EQ(error_of(camera_request(CameraKind::start_preview, "cam0")), c.message) << c.status;
    EXPECT_EQ(camera_permission_status(), c.permission ? c.permission : "unknown") << c.status;
  }
  {
    std::lock_guard guard(script_->lock);
    // With no forced status the open looks for the device itself, and "gone" is not among those
    // listed.
    script_->open_status.reset();
  }
  EXPECT_EQ(error_of(camera_request(CameraKind::start_preview, "gone")), "所选摄像头已断开，请重新选择；不会自动切换到其他设备");
  EXPECT_EQ(camera_permission_status(), "unavailable");
  // Codes no native call gives still have the table's fallback.
  EXPECT_EQ(camera_status_message(7), "摄像头暂时不可用，请稍后重试");
  EXPECT_EQ(camera_status_message(-3), kNoCameraText);
  EXPECT_EQ(camera_status_message(-7), "摄像头任务无法在当前线程执行，请重试");
  // A failed frame read ends the preview with its message.
  const std::string session = start();
  {
    std::lock_guard guard(script_->lock);
    script_->read_statuses = {-2};
  }
  // The failure arrives inside a normal frame reply, so json_of accepts it; the message is in its
  // error field and the session is over.
  EXPECT_EQ(text(json_of(camera_request(CameraKind::preview_frame, session))),
            R"({"active":false,"error":"摄像头正被其他应用使用，请关闭占用它的应用后重试","image":null,"sequence":0})");
  EXPECT_FALSE(camera_preview_active());
}

// Covers both places a request can be when the cancel comes: one in the middle of a read and one
// still queued. They end with different messages.
TEST_F(CameraWorkerTest, ARequestStampedBeforeACancelIsRefused) {
  {
    std::lock_guard guard(script_->lock);
    script_->read_delay = std::chrono::hours(1);  // a read only a cancel ends before its deadline
  }
  // camera_request blocks until it is answered, so each call needs a thread of its own.
  auto busy = std::async(std::launch::async, [] { return camera_request(CameraKind::capture, "cam0"); });
  // The second request may be sent only once the first is reading, or it could reach the worker
  // first and not wait at all.
  ASSERT_TRUE(eventually([&] { return script_->reads >= 1; }));
  auto queued = std::async(std::launch::async, [] { return camera_request(CameraKind::start_preview, "cam0"); });
  // The cancel must find the second request already stamped and waiting; sent after the cancel, it
  // would not be refused for it.
  ASSERT_TRUE(eventually([] { return camera_requests_waiting() == 1; }));
  ASSERT_TRUE(cancel_camera_for_session_state(std::nullopt));
  EXPECT_EQ(error_of(busy.get()), kStoppedText);  // the read in progress woke by the cancel, not its deadline
  EXPECT_EQ(error_of(queued.get()), kCancelledText);
}

// A cancel that names a session acts only if that session is the current one; only then does the
// generation go up.
TEST_F(CameraWorkerTest, CancelForAnotherSessionChangesNothing) {
  const std::string session = start();
  const auto generation = camera_generation();
  ASSERT_TRUE(cancel_camera_for_session_state("another-session"));
  EXPECT_EQ(camera_generation(), generation);
  EXPECT_TRUE(camera_preview_active());
  ASSERT_TRUE(cancel_camera_for_session_state(session));
  EXPECT_EQ(camera_generation(), generation + 1);
  EXPECT_FALSE(camera_preview_active());
  // The preview counts as inactive as soon as the cancel returns, but the camera may be closed a
  // little later, so the count is awaited.
  EXPECT_TRUE(eventually([&] { return closes() == 1; }));
}

TEST_F(CameraWorkerTest, LockingTheSessionClosesThePreview) {
  // The idle close's clock stands still: only the lock can close the camera.
  advance_camera_idle_clock(std::chrono::milliseconds(0));
  const std::string session = start();
  json_of(camera_request(CameraKind::preview_frame, session));
  logind_lock(true);
  ASSERT_TRUE(eventually([] { return native::session_observer().locked(); }));
  EXPECT_TRUE(eventually([&] { return closes() == 1; }, 6000)) << "the lock did not close the camera";
  const Value frame = json_of(camera_request(CameraKind::preview_frame, session));
  EXPECT_EQ(text(*frame.find("active")), "false");
  // While the session is locked a new preview is refused too, not just the running one closed.
  EXPECT_EQ(error_of(camera_request(CameraKind::start_preview, "cam0")), kStoppedText);
  // The observer belongs to the whole process, so the lock is taken back and the change awaited;
  // otherwise later tests would begin locked.
  logind_lock(false);
  ASSERT_TRUE(eventually([] { return !native::session_observer().session_unavailable(); }));
  EXPECT_FALSE(start().empty());
}

// Length is counted in bytes, control characters in decoded characters: C2 85 is the control
// character U+0085 and refused, while E6 91 84 is one ordinary character although its later bytes
// lie in the same range.
TEST_F(CameraWorkerTest, IdentifiersAreOneTo512BytesWithoutControlCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cam0", true},          {std::string(512, 'a'), true}, {std::string(513, 'a'), false}, {"", false},
      {"a\tb", false},         {"a\x7f", false},              {"a\xc2\x85", false},           {"\xe6\x91\x84", true},
      {"default", true},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(validate_camera_id(id).has_value(), valid) << id;
}

// The saved choice lives in the local data folder of this test.
class CameraSelectionTest : public CameraWorkerTest {
 protected:
  std::string file() { return data_ / "com.telvaro.vurn.release/camera-default.json"; }
  std::string content() {
    // A missing file reads as an empty string.
    std::ifstream in(file());
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void write(const std::string& bytes) {
    std::filesystem::create_directories(data_ / "com.telvaro.vurn.release");
    std::ofstream(file()) << bytes;
  }
};

TEST_F(CameraSelectionTest, DefaultIsTheSystemDefaultSavedAndKept) {
  EXPECT_EQ(camera_settings_path().value(), file());
  // The first use of "default" picks the first device and saves its id as a JSON string, quotes
  // included.
  EXPECT_EQ(resolve_camera_selection("default").value(), "cam0");
  EXPECT_EQ(content(), "\"cam0\"");
  {
    std::lock_guard guard(script_->lock);
    script_->devices = {{"cam1", "Back"}, {"cam0", "Front"}};
  }
  EXPECT_EQ(resolve_camera_selection("default").value(), "cam0");  // the order changed, the choice did not
  // An explicit id is returned as given and does not overwrite the saved default.
  EXPECT_EQ(resolve_camera_selection("cam1").value(), "cam1");
  EXPECT_EQ(content(), "\"cam0\"");
  // A saved camera that is gone is not replaced: the open reports it.
  write("\"unplugged\"");
  EXPECT_EQ(start_selected_camera_preview("default").error().message(),
            "所选摄像头已断开，请重新选择；不会自动切换到其他设备");
  EXPECT_EQ(content(), "\"unplugged\"");
  ASSERT_TRUE(reset_camera_selection());
  // The second reset finds no file and must succeed all the same.
  ASSERT_TRUE(reset_camera_selection());
  EXPECT_FALSE(std::filesystem::exists(file()));
  auto started = start_selected_camera_preview("default");
  ASSERT_TRUE(started) << started.error().message();
  // With the old choice deleted, the default is picked anew, and cam1 is now first in the list.
  EXPECT_EQ(started->find("device_id")->as_string(), "cam1");
}

TEST_F(CameraSelectionTest, NoCameraSavesNothing) {
  {
    std::lock_guard guard(script_->lock);
    script_->devices.clear();
  }
  EXPECT_EQ(resolve_camera_selection("default").error().message(), kNoCameraText);
  // Had anything been saved here, it would be kept as the choice even after a camera was plugged
  // in.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(resolve_camera_selection(std::string(513, 'a')).error().message(), kInvalidCameraIdText);
  // The device list is empty, yet the id passes: an explicit id is checked for form only, and
  // whether it exists shows when it is opened.
  EXPECT_EQ(resolve_camera_selection(std::string(512, 'a')).value(), std::string(512, 'a'));
}

// Unlike a missing file, an unusable one does not lead to a new default. "default" is refused as a
// saved value although it is a valid id, and the escaped tab shows that the check applies to the
// decoded string.
TEST_F(CameraSelectionTest, ABadSavedFileIsRefusedAndKept) {
  const std::string long_id = std::string(512, 'x');
  const std::vector<std::string> bad = {
      "\"default\"", "{\"id\":\"cam0\"}", "\"\"", "\"a\\tb\"", "\"" + std::string(4095, 'a') + "\"",
      "cam0", "\"cam0\" x", "\"" + std::string(513, 'y') + "\"",
  };
  for (const auto& bytes : bad) {
    write(bytes);
    EXPECT_EQ(resolve_camera_selection("default").error().message(), kInvalidSavedCameraText) << bytes.substr(0, 20);
    EXPECT_EQ(content(), bytes);
  }
  // White space around the JSON string is allowed, and 512 bytes is still a valid length.
  write("  \"" + long_id + "\"\n");
  EXPECT_EQ(resolve_camera_selection("default").value(), long_id);
  // The escape is decoded before use: one character, two bytes in UTF-8.
  write("\"caf\\u00e9\"");
  EXPECT_EQ(resolve_camera_selection("default").value(), "caf\xc3\xa9");
}

}  // namespace
}  // namespace vurn::platform::camera
