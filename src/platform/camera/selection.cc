#include "platform/camera/selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/camera/camera_worker.h"
#include "platform/files/local_data_home.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform::camera {
namespace {

using domain::json::Value;

constexpr const char* kFolder = "com.telvaro.vurn.release";
constexpr const char* kFile = "camera-default.json";
constexpr std::size_t kReadLimit = 4097;
constexpr std::size_t kMaxFileBytes = 4096;

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

std::string system_text(int error) { return std::strerror(error); }

bool valid_saved(const std::string& id) { return id != "default" && validate_camera_id(id).has_value(); }

// Every missing folder of `path`, owner-only.
Result<void> create_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
  }
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(system_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
  return {};
}

Result<void> save(const std::string& path, const std::string& id) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return fail("Camera settings directory is invalid");
  const std::string folder = path.substr(0, slash);
  if (auto made = create_folders(folder); !made) return made;
  auto uuid = random_uuid_v4();
  if (!uuid) return fail(system_text(EIO));
  const std::string temp = folder + "/.camera-" + *uuid + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  std::string text;
  domain::json::write_string(text, id);
  int error = 0;
  std::size_t done = 0;
  while (done < text.size() && error == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(system_text(error));
  }
  return {};
}

// The saved identifier; none when there is no file.
Result<std::optional<std::string>> read_saved(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("Could not read saved camera selection: " + system_text(errno));
  }
  std::string bytes(kReadLimit, '\0');
  std::size_t got = 0;
  int error = 0;
  while (got < kReadLimit) {
    const ssize_t n = ::read(fd, bytes.data() + got, kReadLimit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error != 0) return fail(system_text(error));
  bytes.resize(got);
  if (bytes.size() > kMaxFileBytes) return fail(kInvalidSavedCameraText);
  auto parsed = domain::json::parse(bytes);
  if (!parsed || !parsed->is_string() || !valid_saved(parsed->as_string())) return fail(kInvalidSavedCameraText);
  return std::optional<std::string>(parsed->as_string());
}

// The default element of a device list: the first marked "is_default",
// else the first.
Result<std::string> default_device(const Value& devices) {
  if (!devices.is_array()) return fail("Could not list cameras");
  const auto& list = devices.as_array();
  if (list.empty()) return fail(kNoCameraText);
  const Value* chosen = &list.front();
  for (const auto& device : list) {
    const Value* flag = device.find("is_default");
    if (flag != nullptr && flag->is_bool() && flag->as_bool()) {
      chosen = &device;
      break;
    }
  }
  const Value* id = chosen->find("id");
  if (id == nullptr || !id->is_string() || !valid_saved(id->as_string())) {
    return fail("Camera returned an invalid identifier");
  }
  return id->as_string();
}

}  // namespace

Result<std::string> camera_settings_path() {
  auto home = local_data_home();
  if (!home) return fail("Camera settings directory is unavailable");
  const std::string folder = *home + "/" + kFolder;
  if (folder.empty() || folder.front() != '/') return fail("Camera settings directory is invalid");
  return folder + "/" + kFile;
}

Result<std::string> resolve_camera_selection(const std::string& requested) {
  if (auto valid = validate_camera_id(requested); !valid) return std::unexpected(valid.error());
  if (requested != "default") return requested;
  std::lock_guard guard(settings_lock());
  auto path = camera_settings_path();
  if (!path) return std::unexpected(path.error());
  auto saved = read_saved(*path);
  if (!saved) return std::unexpected(saved.error());
  if (*saved) return **saved;
  auto devices = camera_json(camera_request(CameraKind::list));
  if (!devices) return std::unexpected(devices.error());
  auto chosen = default_device(*devices);
  if (!chosen) return chosen;
  if (auto saved_now = save(*path, *chosen); !saved_now) return std::unexpected(saved_now.error());
  return chosen;
}

Result<void> reset_camera_selection() {
  std::lock_guard guard(settings_lock());
  auto path = camera_settings_path();
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail("Could not reset saved camera selection: " + system_text(errno));
  }
  return {};
}

Result<Value> start_selected_camera_preview(const std::string& requested) {
  auto id = resolve_camera_selection(requested);
  if (!id) return std::unexpected(id.error());
  if (auto valid = validate_camera_id(*id); !valid) return std::unexpected(valid.error());
  return camera_json(camera_request(CameraKind::start_preview, *id));
}

}  // namespace vurn::platform::camera
