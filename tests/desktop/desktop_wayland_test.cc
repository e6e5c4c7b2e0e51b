// The desktop program on GNOME's Wayland session (the headless compositor
// of the test environment, with its Xwayland): without GDK_BACKEND it opens
// a Wayland window, not an X one, and its page reaches the real service.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/child_process.h"
#include "support/page_driver.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::PageDriver;
using vurn::testing::TempDir;
using vurn::testing::TestEnvironment;
using namespace std::chrono_literals;

template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

TEST(DesktopOnWaylandTest, TheWindowIsAWaylandOneAndThePageReachesTheService) {
  TestEnvironment desktop("session-bus bus wayland");
  ASSERT_TRUE(desktop.ready()) << "mutter, Xwayland, dbus-daemon or python3-dbusmock missing";
  TempDir root;
  const std::string home = root.path() / "home";
  const std::string data = root.path() / "data";
  const std::string run = root.path() / "run";
  fs::create_directories(home);
  fs::create_directories(root.path() / "resources");
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  // The variables a GNOME session gives its programs; GDK_BACKEND is not one.
  std::vector<std::string> env{"HOME=" + home, "XDG_DATA_HOME=" + home + "/share", "XDG_RUNTIME_DIR=" + run,
                               "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "VURN_SERVICE_DATA_DIR=" + data,
                               "WAYLAND_DISPLAY=" + desktop.runtime_dir() + "/" + std::getenv("WAYLAND_DISPLAY")};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                           "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID"}) {
    env.push_back(std::string(name) + "=" + std::getenv(name));
  }
  // GTK's and fontconfig's leaks at exit are not the programs'.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  ChildProcess service(VURN_SERVICE_BINARY,
                       {"--data-dir", data, "--resources", root.path() / "resources", "--background", "--no-workers"},
                       env, home);
  ASSERT_TRUE(within(30s, [&] {
    return vurn::testing::read_file(fs::path(data) / "logs" / "vurn-service.log").find("SERVICE_CONTROL_READY") !=
           std::string::npos;
  })) << service.err();

  // The client side of the Wayland protocol, as libwayland prints it.
  std::vector<std::string> traced = env;
  traced.push_back("WAYLAND_DEBUG=client");
  ChildProcess window(VURN_DESKTOP_BINARY, {}, traced, home);
  EXPECT_TRUE(within(60s, [&] {
    return window.err().find(".set_title(\"VURN Desktop\")") != std::string::npos &&
           window.err().find("xdg_toplevel@") != std::string::npos;
  })) << window.err().substr(0, 4000);
  EXPECT_EQ(TestEnvironment::output_of("xdotool search --name '^VURN Desktop$' 2>/dev/null"), "");
  window.signal(SIGTERM);
  window.wait(15s);

  // The same shell, driven as its page: a command answers with the service's value.
  PageDriver page(VURN_DESKTOP_PAGE_DRIVER, traced);
  ASSERT_TRUE(page.ready()) << page.err().substr(0, 4000);
  EXPECT_NE(page.err().find("xdg_toplevel@"), std::string::npos);
  const json::Value snapshot = page.invoke("get_snapshot");
  const json::Value* value = snapshot.find("ok");
  ASSERT_NE(value, nullptr) << json::to_text(snapshot);
  EXPECT_NE(value->find("settings_revision"), nullptr) << json::to_text(*value).substr(0, 2000);

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(20s), 0) << service.err();
}

}  // namespace
}  // namespace vurn::desktop
