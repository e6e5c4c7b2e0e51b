#pragma once
// Reads every inotify event that waits on a non-blocking inotify descriptor,
// without blocking, and hands each to `each` (its mask and, for an event in
// a watched folder, the entry's name; empty otherwise).

#include <cstdint>
#include <functional>
#include <string_view>

namespace vurn::platform {

void read_inotify_events(int fd, const std::function<void(std::uint32_t mask, std::string_view name)>& each);

}  // namespace vurn::platform
