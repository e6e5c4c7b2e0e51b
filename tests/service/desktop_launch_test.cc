#include "service/desktop_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::read_file;

// Stands in for the real session state, so that a test decides whether the user's session looks
// locked.
class GivenState final : public platform::SystemState {
 public:
  explicit GivenState(json::Value state) : state_(std::move(state)) {}
  json::Value read() const override { return state_; }

 private:
  json::Value state_;
};

const GivenState kUnlocked(json::Value(json::Object{{"locked", false}}));

class DesktopLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first because the test compares this text with the working directory the client
    // logs, and a process normally reads that back without symbolic links. The space in the name
    // shows that the path is passed on whole.
    dir_ = fs::canonical(root_.path()).string() + "/client dir";
    fs::create_directories(dir_);
    program_ = dir_ + "/vurn-desktop";
    fs::copy_file(VURN_DESKTOP_STAND_IN, program_);
    // The launch checks this file, kept beside the program as its name plus .runtime.json, and
    // refuses to start a program whose identity does not match.
    vurn::testing::write_role_file(program_, vurn::testing::client_identity());
    launch_ = {"/srv/data", "/srv/resources", "/srv/vurn-service", program_, false};
  }
  std::string log() const { return dir_ + "/desktop-stand-in.log"; }

  vurn::testing::TempDir root_;
  std::string dir_;
  std::string program_;
  domain::installation::LaunchSpec launch_;
};

TEST_F(DesktopLaunchTest, TheClientStartsDetachedInItsFolderWithTheServiceDataDirectory) {
  ::setenv("NOT_PASSED", "1", 1);
  ASSERT_TRUE(launch_desktop_client(launch_, kUnlocked));
  // The client runs detached, so the launch may return before it has written anything; the log is
  // complete only when its last line is there.
  ASSERT_TRUE(vurn::testing::eventually([&] { return read_file(log()).ends_with("end\n"); }));
  ::unsetenv("NOT_PASSED");
  std::istringstream lines(read_file(log()));
  // These names may be passed on but need not be; only VURN_SERVICE_DATA_DIR is required, and it
  // is checked separately below. NOT_PASSED is set in this process and is not listed, so handing
  // over the whole environment would fail the test.
  const std::set<std::string> allowed = {
      "HOME", "USER", "LOGNAME", "PATH", "SHELL", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME",
      "LC_NUMERIC", "__CF_USER_TEXT_ENCODING", "SystemRoot", "WINDIR", "USERPROFILE", "APPDATA", "LOCALAPPDATA",
      "COMSPEC", "TEMP", "TMP", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_SESSION_ID", "DISPLAY",
      "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER",
      "SSL_CERT_FILE", "SSL_CERT_DIR", "VURN_SERVICE_DATA_DIR"};
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "cwd=" + dir_);
  bool data_dir = false;
  while (std::getline(lines, line)) {
    // The client is to get no arguments; the data directory reaches it through the environment.
    EXPECT_FALSE(line.starts_with("arg=")) << line;
    if (!line.starts_with("env=")) continue;
    // The name starts after the 4 characters of "env=" and ends before the next equals sign: for
    // "env=LANG=C" that sign is at 8, so 4 characters are taken, "LANG".
    const std::string name = line.substr(4, line.find('=', 4) - 4);
    EXPECT_TRUE(allowed.contains(name)) << line;
    data_dir = data_dir || line == "env=VURN_SERVICE_DATA_DIR=/srv/data";
  }
  EXPECT_TRUE(data_dir);
}

TEST_F(DesktopLaunchTest, RefusalsStartNothing) {
  const GivenState locked(json::Value(json::Object{{"locked", true}}));
  // Says nothing about the lock and is refused like a locked session: a launch needs locked to be
  // stated as false.
  const GivenState unknown(json::Value(json::Object{}));
  EXPECT_EQ(launch_desktop_client(launch_, locked).error().message(), "User session is locked or inactive");
  EXPECT_EQ(launch_desktop_client(launch_, unknown).error().message(), "User session is locked or inactive");
  auto without = launch_;
  without.gui_app.reset();
  EXPECT_EQ(launch_desktop_client(without, kUnlocked).error().message(), "GUI client path is not configured");
  // From here on the role file no longer fits a client, so the cases that depend on a good one
  // have to come before this.
  vurn::testing::write_role_file(program_, domain::installation_contract("service"));
  EXPECT_EQ(launch_desktop_client(launch_, kUnlocked).error().message(),
            "Executable role/build differs from this Service; legacy executors cannot be clients");
  fs::remove(program_ + ".runtime.json");
  EXPECT_EQ(launch_desktop_client(launch_, kUnlocked).error().message(),
            "Runtime role metadata unavailable; build the independent Windows artifacts first");
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace vurn::service
