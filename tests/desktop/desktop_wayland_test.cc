// The desktop program on GNOME's Wayland session (the headless compositor
// of the test environment, with its Xwayland): without GDK_BACKEND it opens
// a Wayland window, not an X one, and its page reaches the real service,
// whose shortcuts card says where GNOME binds the actions instead.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/hooks.h"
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
                       {"--data-dir", data, "--resources", root.path() / "resources", "--background"},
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

  // General's shortcuts card on this session: no Save the service would
  // refuse, and for each action the command to bind in GNOME Settings, which
  // runs as the settings run it (its words split, no shell around it).
  const auto script = [&](const std::string& body) {
    const json::Value answer = page.script(body);
    const json::Value* ok = answer.find("ok");
    return ok ? *ok : json::Value("error: " + json::to_text(answer));
  };
  EXPECT_TRUE(within(30s, [&] {
    return script("window.Vurn.open('system'); await new Promise((done) => setTimeout(done, 300));"
               " return window.Vurn.settled() && document.getElementById('shortcut-commands') !== null;") == json::Value(true);
  })) << json::to_text(page.invoke("get_snapshot").find("ok") ? *page.invoke("get_snapshot").find("ok")->find("shortcut_error") : json::Value())
       << json::to_text(script("return document.getElementById('page').textContent;"));
  EXPECT_EQ(script("return document.getElementById('shortcut-save') === null && document.getElementById('shortcut-enabled') === null;"),
            json::Value(true));
  EXPECT_NE(script("return document.getElementById('page').textContent;").as_string().find("GNOME"), std::string::npos);
  const json::Value commands = script("return Object.fromEntries([...document.querySelectorAll('#shortcut-commands code')]"
                                   ".map((c) => [c.dataset.action, c.textContent]));");
  ASSERT_TRUE(commands.is_object()) << json::to_text(commands);
  for (const char* action : {"check", "mute", "unmute", "pause", "resume", "skip"}) {
    EXPECT_NE(commands.find(action), nullptr) << action << ": " << json::to_text(commands);
  }
  const auto bound = [&](const std::string& action) {
    const json::Value* command = commands.find(action);
    std::string line = "env -i";
    for (const std::string& entry : env) {
      line += " " + mcp_setup::hooks::shell_quote(entry.starts_with("PATH=") ? "PATH=" + fs::path(VURN_CLI_BINARY).parent_path().string() + ":" + entry.substr(5) : entry);
    }
    line += " python3 -c 'import shlex, subprocess, sys; sys.exit(subprocess.call(shlex.split(sys.argv[1])))' " +
            mcp_setup::hooks::shell_quote(command && command->is_string() ? command->as_string() : "false");
    const std::string out = TestEnvironment::output_of(line + " 2>&1; echo \"rc=$?\"");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << action << ": " << line << "\n" << out;
    return out;
  };
  const auto muted = [&] {
    const json::Value got = page.invoke("get_snapshot");
    const json::Value* settings = got.find("ok") ? got.find("ok")->find("settings") : nullptr;
    return settings && settings->find("muted") && *settings->find("muted") == json::Value(true);
  };
  ASSERT_FALSE(muted());
  EXPECT_NE(bound("mute").find("rc=0"), std::string::npos);
  EXPECT_TRUE(within(20s, muted));
  // Pressed again: a new request key each time, so the second press counts too.
  EXPECT_NE(bound("unmute").find("rc=0"), std::string::npos);
  EXPECT_TRUE(within(20s, [&] { return !muted(); }));
  EXPECT_NE(bound("mute").find("rc=0"), std::string::npos);
  EXPECT_TRUE(within(20s, muted));

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(20s), 0) << service.err();
}

}  // namespace
}  // namespace vurn::desktop
