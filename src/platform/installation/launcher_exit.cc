#include "platform/installation/launcher_exit.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "domain/installation/value_forms.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/package_manifest.h"

namespace vurn::platform::installation {
namespace {

// Whether the process behind the descriptor has ended; waits at most `wait`.
Result<bool> ended_within(int pidfd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return fail("Primary launcher is still active; no identity was removed");
  }
}

}  // namespace

Result<void> check_launcher_exit(const domain::installation::Binding& binding, std::uint32_t pid,
                                 std::chrono::milliseconds wait) {
  // The descriptor pins the process, so its number cannot name another
  // process while it is checked and awaited.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd.valid()) {
    if (errno == ESRCH) return {};
    return fail("Launcher exit cannot be confirmed");
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string image(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), image.data(), image.size());
  if (length < 0 || static_cast<std::size_t>(length) >= image.size()) {
    // A process that is ending has no image left to read (ENOENT) before it
    // is seen as ended; it is awaited like a confirmed launcher.
    const bool ending = length < 0 && errno == ENOENT;
    auto ended = ended_within(pidfd.get(), ending ? wait : std::chrono::milliseconds(0));
    if (ended && *ended) return {};
    return fail("Launcher image cannot be confirmed");
  }
  image.resize(static_cast<std::size_t>(length));
  if (!domain::text::is_valid_utf8(image)) return fail("Invalid launcher image path");
  auto canonical = canonical_path(image, "Launcher image is unavailable");
  if (!canonical) return std::unexpected(canonical.error());
  // The package folder in its canonical form; the program itself is not
  // followed, so a link in its place names no other program.
  auto package = canonical_path(binding.package, "Launcher image is unavailable");
  std::string expected = package ? *package : binding.package;
  if (!expected.ends_with('/')) expected += '/';
  expected += kServiceExecutable;
  if (!domain::installation::same_path(*canonical, expected)) {
    return fail("Uninstall helper was not started by the bound primary");
  }
  auto ended = ended_within(pidfd.get(), wait);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return fail("Primary launcher is still active; no identity was removed");
  return {};
}

}  // namespace vurn::platform::installation
