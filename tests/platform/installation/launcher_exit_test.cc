/*
 * Checks that an uninstall helper goes on only once the process that launched it is gone, and that
 * it waits only for the service program of the bound installation. check_launcher_exit gets the
 * binding and a process id, and the tests give it real children. A child has to be past its exec
 * before it is judged by its program, so await_image stands between starting and checking the ones
 * that stay alive.
 */
#include "platform/installation/launcher_exit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/identity/user_identity.h"
#include "support/child_process.h"
#include "support/production_binding.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::ChildProcess;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Waits until the child runs `program` (after its exec).
void await_image(const ChildProcess& child, const std::string& program) {
  const std::string link = "/proc/" + std::to_string(child.pid()) + "/exe";
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    // canonical is needed because the link holds the resolved path, while /bin may itself be a
    // link. A failed read gives an empty path and counts as not yet; 500 tries of 10 ms allow
    // about five seconds.
    if (fs::read_symlink(link, error) == fs::canonical(program)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // FAIL leaves this helper only; the calling test is marked as failed but carries on.
  FAIL() << "the child never ran " << program;
}

// The package's service program is a copy of sleep(1), so that a test can
// choose how long the launcher lives.
class LauncherExitTest : public ::testing::Test {
 protected:
  LauncherExitTest() {
    fs::create_directories(package_);
    fs::copy_file("/bin/sleep", service_);
    binding_ = vurn::testing::production_binding(current_user_sid(), dir_.path().string() + "/data", package_);
  }

  vurn::testing::TempDir dir_;
  // Resolved up front, since /proc reports resolved paths for a running program. Declaration order
  // matters: service_ is built from package_, and package_ from dir_.
  std::string package_ = fs::canonical(dir_.path()).string() + "/package";
  std::string service_ = package_ + "/vurn-service";
  domain::installation::Binding binding_;
};

TEST_F(LauncherExitTest, AGoneProcessPassesAndAnotherProgramIsRefusedAtOnce) {
  {
    ChildProcess gone("/bin/true", {});
    ASSERT_EQ(gone.wait(), 0);
    EXPECT_EQ(error_of(check_launcher_exit(binding_, static_cast<std::uint32_t>(gone.pid()))), "ok");
  }
  // Same program contents as service_ but run from another path, so equal bytes do not make a
  // process the launcher.
  ChildProcess other("/bin/sleep", {"30"});
  await_image(other, "/bin/sleep");
  EXPECT_EQ(error_of(check_launcher_exit(binding_, static_cast<std::uint32_t>(other.pid()))),
            "Uninstall helper was not started by the bound primary");
  // The test program itself is no launcher either.
  EXPECT_EQ(error_of(check_launcher_exit(binding_, static_cast<std::uint32_t>(::getpid()))),
            "Uninstall helper was not started by the bound primary");
}

TEST_F(LauncherExitTest, TheBoundLauncherIsAwaitedUntilItEnds) {
  // Ends after a second, within the default wait; the test does not wait for the child before the
  // check does.
  ChildProcess launcher(service_, {"1"});
  await_image(launcher, service_);
  EXPECT_EQ(error_of(check_launcher_exit(binding_, static_cast<std::uint32_t>(launcher.pid()))), "ok");
}

TEST_F(LauncherExitTest, ALauncherAlivePastTheWaitIsStillActive) {
  // Ten minutes of sleep against a wait of 200 ms, so the limit runs out first.
  ChildProcess launcher(service_, {"600"});
  await_image(launcher, service_);
  EXPECT_EQ(error_of(check_launcher_exit(binding_, static_cast<std::uint32_t>(launcher.pid()),
                                         std::chrono::milliseconds(200))),
            "Primary launcher is still active; no identity was removed");
}

}  // namespace
}  // namespace vurn::platform::installation
