#pragma once
// DeviceChanges: how many device entries appeared in or left a device
// folder ("/dev" for the process's one counter), counted from inotify
// events read without waiting whenever the count is asked for. Only
// increases. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/files/unique_fd.h"

namespace vurn::platform {

class DeviceChanges {
 public:
  // Starts watching `folder`; a folder that cannot be watched counts
  // nothing.
  explicit DeviceChanges(const std::string& folder);

  // The changes seen so far, including those waiting to be read.
  std::uint64_t count();

 private:
  std::mutex read_;  // one reader of the events at a time
  UniqueFd watch_;
  std::atomic<std::uint64_t> count_{0};
};

// The counter of "/dev", made at its first use.
DeviceChanges& system_device_changes();

}  // namespace vurn::platform
