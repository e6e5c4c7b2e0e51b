#include "platform/camera/v4l2_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/modules/vision_loader.h"

namespace vurn::platform::camera {
namespace {

constexpr std::uint32_t kMaxSide = 1920;
constexpr std::size_t kMaxFormats = 512;
constexpr unsigned kBuffers = 4;

int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

bool converted(std::uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_MJPEG; }

std::string card_name(const v4l2_capability& caps) {
  const auto* card = reinterpret_cast<const char*>(caps.card);
  return std::string(card, ::strnlen(card, sizeof caps.card));
}

bool captures(const v4l2_capability& caps) {
  const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  return (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// The node numbers of /dev/videoN, ascending.
std::vector<int> video_nodes(const std::string& dev) {
  std::vector<int> nodes;
  DIR* dir = ::opendir(dev.c_str());
  if (dir == nullptr) return nodes;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with("video") || name.size() == 5) continue;
    const std::string digits(name.substr(5));
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 6) continue;
    nodes.push_back(std::atoi(digits.c_str()));
  }
  ::closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The udev by-id link that leads to `node`, if any.
std::optional<std::string> stable_link(const std::string& dev, const std::string& node) {
  const std::string folder = dev + "/v4l/by-id";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  char* real_node = ::realpath(node.c_str(), nullptr);
  if (real_node == nullptr) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& name : names) {
    const std::string link = folder + "/" + name;
    char* target = ::realpath(link.c_str(), nullptr);
    const bool same = target != nullptr && std::strcmp(target, real_node) == 0;
    std::free(target);
    if (same) {
      found = link;
      break;
    }
  }
  std::free(real_node);
  return found;
}

// Every discrete size of the converted formats; a stepwise range offers
// the size of its range nearest 640×480.
std::vector<OfferedFormat> offered_formats(int fd) {
  std::vector<OfferedFormat> offered;
  for (std::uint32_t index = 0; offered.size() < kMaxFormats; ++index) {
    v4l2_fmtdesc desc{};
    desc.index = index;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
    if (!converted(desc.pixelformat)) continue;
    for (std::uint32_t size = 0; offered.size() < kMaxFormats; ++size) {
      v4l2_frmsizeenum frame{};
      frame.index = size;
      frame.pixel_format = desc.pixelformat;
      if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &frame) < 0) break;
      if (frame.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        offered.push_back({desc.pixelformat, frame.discrete.width, frame.discrete.height});
        continue;
      }
      const auto& range = frame.stepwise;
      const auto near = [](std::uint32_t want, std::uint32_t low, std::uint32_t high, std::uint32_t step) {
        const std::uint32_t clamped = std::clamp(want, low, std::max(low, high));
        return step > 1 ? low + (clamped - low) / step * step : clamped;
      };
      offered.push_back({desc.pixelformat, near(640, range.min_width, range.max_width, range.step_width),
                         near(480, range.min_height, range.max_height, range.step_height)});
      break;
    }
  }
  return offered;
}

class V4l2Source final : public CaptureSource {
 public:
  explicit V4l2Source(std::string dev) : dev_(std::move(dev)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~V4l2Source() override {
    close();
    if (wake_ >= 0) ::close(wake_);
  }

  Result<std::vector<CameraDevice>> list() override {
    std::vector<CameraDevice> devices;
    for (int number : video_nodes(dev_)) {
      const std::string node = dev_ + "/video" + std::to_string(number);
      const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      v4l2_capability caps{};
      const bool ok = xioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && captures(caps);
      ::close(fd);
      if (!ok) continue;
      devices.push_back({stable_link(dev_, node).value_or(node), card_name(caps)});
    }
    return devices;
  }

  int open(const CameraDevice& device) override {
    close();
    if (wake_ < 0 || vision_module() == nullptr) return -4;
    std::uint64_t drained = 0;
    while (::read(wake_, &drained, sizeof drained) > 0) {
    }
    fd_ = ::open(device.id.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return status_for_errno(errno);
    const int status = start();
    if (status != 0) close();
    return status;
  }

  int read(BgraFrame& frame, std::chrono::steady_clock::time_point deadline) override {
    if (fd_ < 0) return -4;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -5;
      pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(waits, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -4;
      if ((waits[1].revents & POLLIN) != 0) return -8;
      if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -4;
      if ((waits[0].revents & POLLIN) == 0) continue;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN) continue;
        return status_for_errno(errno);
      }
      std::optional<BgraFrame> made;
      if (buffer.index < maps_.size()) {
        const auto& map = maps_[buffer.index];
        made = convert_to_bgra(fourcc_, {static_cast<const std::uint8_t*>(map.first), std::min<std::size_t>(buffer.bytesused, map.second)},
                               width_, height_);
      }
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return status_for_errno(errno);
      if (!made) return -4;
      frame = std::move(*made);
      return 0;
    }
  }

  void interrupt() override {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  }

  void close() override {
    if (fd_ < 0) return;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (auto& [address, length] : maps_) ::munmap(address, length);
    maps_.clear();
    ::close(fd_);
    fd_ = -1;
    width_ = height_ = fourcc_ = 0;
  }

 private:
  int start() {
    const auto offered = offered_formats(fd_);
    const auto chosen = choose_format(offered);
    if (!chosen) return -4;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = offered[*chosen].width;
    format.fmt.pix.height = offered[*chosen].height;
    format.fmt.pix.pixelformat = offered[*chosen].fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) return status_for_errno(errno);
    fourcc_ = format.fmt.pix.pixelformat;
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    if (!converted(fourcc_) || width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide) return -4;
    v4l2_requestbuffers request{};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0) return status_for_errno(errno);
    if (request.count == 0) return -4;
    for (std::uint32_t index = 0; index < request.count; ++index) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = index;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return status_for_errno(errno);
      void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (address == MAP_FAILED) return status_for_errno(errno);
      maps_.emplace_back(address, buffer.length);
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return status_for_errno(errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return status_for_errno(errno);
    return 0;
  }

  std::string dev_;
  int wake_;
  int fd_ = -1;
  std::uint32_t fourcc_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::pair<void*, std::size_t>> maps_;
};

}  // namespace

std::optional<std::size_t> choose_format(std::span<const OfferedFormat> offered) {
  std::optional<std::size_t> best;
  std::uint64_t best_distance = 0;
  for (std::size_t i = 0; i < offered.size() && i < kMaxFormats; ++i) {
    const auto& f = offered[i];
    if (f.width < 1 || f.height < 1 || f.width > kMaxSide || f.height > kMaxSide) continue;
    const std::uint64_t distance = (f.width > 640 ? f.width - 640 : 640 - f.width) + (f.height > 480 ? f.height - 480 : 480 - f.height);
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<BgraFrame> convert_to_bgra(std::uint32_t fourcc, std::span<const std::uint8_t> data, std::uint32_t width,
                                         std::uint32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  BgraFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height * 4);
  // The conversion is the vision module's, opened with the first frame.
  const VisionModule* vision = vision_module();
  if (vision == nullptr) return std::nullopt;
  if (vision->convert_frame(fourcc, data.data(), data.size(), width, height, frame.pixels.data()) != 0) {
    return std::nullopt;
  }
  return frame;
}

int status_for_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return -1;
    case EBUSY: return -2;
    default: return -4;
  }
}

std::unique_ptr<CaptureSource> make_v4l2_source(std::string dev) { return std::make_unique<V4l2Source>(std::move(dev)); }

}  // namespace vurn::platform::camera
