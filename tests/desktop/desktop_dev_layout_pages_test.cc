// The window on a development data directory (no installed VURN owns it),
// driven as a user would under Xvfb against the real service: what needs an
// installed VURN is said calmly, and the rest of the page works.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/child_process.h"
#include "support/free_port.h"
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

// One display, one service on a development data directory and one window.
class DesktopDevLayoutPagesTest : public ::testing::Test {
 protected:
  // The folders and the window's copy come first, then the service, then the window once the
  // service's log says it is ready. A failure along the way is not asserted here but left for
  // SetUp to report.
  static void SetUpTestSuite() {
    environment_ = new TestEnvironment("bus x wm");
    root_ = new TempDir;
    // data() is left out of the folders made here, so the service is started on a path that does
    // not exist yet.
    for (const std::string& dir : {home(), resources(), run_dir(), bin()}) fs::create_directories(dir);
    ::chmod(run_dir().c_str(), 0700);
    // The window's program in a private folder, as the service takes it.
    fs::copy_file(VURN_DESKTOP_PAGE_DRIVER, desktop());
    // The API port is added to the service's copy of the environment; the window and the console
    // program run without it.
    std::vector<std::string> service_env = env();
    service_env.push_back("VURN_API_PORT=" + std::to_string(vurn::testing::free_loopback_port()));
    // Started straight from its build path, not copied into a folder beside the console program,
    // which fits a layout where no installed package is present.
    service_ = new ChildProcess(VURN_SERVICE_BINARY,
                                {"--data-dir", data(), "--resources", resources(), "--gui-app", desktop()},
                                service_env, home());
    // Waits up to 30 seconds for the readiness mark in the log and then goes on in either case.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log").find("SERVICE_CONTROL_READY") ==
               std::string::npos) {
      std::this_thread::sleep_for(100ms);
    }
    page_ = new PageDriver(desktop(), env());
    ready_ = page_->ready();
  }
  // The window goes before the service it talks to, and the folder both use is removed after they
  // have ended.
  static void TearDownTestSuite() {
    delete page_;
    delete service_;
    delete root_;
    delete environment_;
  }
  // Prints the service's error output beside the window's, since a window that is not ready may be
  // due to either.
  void SetUp() override {
    ASSERT_TRUE(environment_->ready());
    ASSERT_TRUE(ready_) << page_->err() << service_->err();
  }

  static std::string home() { return root_->path() / "home"; }
  // Placed outside home()/share, the folder env() gives as XDG_DATA_HOME, unlike a data directory
  // in the usual user location.
  static std::string data() { return root_->path() / "dev-data"; }
  static std::string resources() { return root_->path() / "resources"; }
  static std::string run_dir() { return root_->path() / "run"; }
  static std::string bin() { return root_->path() / "bin"; }
  static std::string desktop() { return bin() + "/vurn-desktop"; }
  // The child programs get this list and not the test's own environment; the variables in the loop
  // are added when they are set here.
  static std::vector<std::string> env() {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> out{"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + run_dir(),
                                 "PATH=/usr/bin:/bin", "DISPLAY=" + std::string(display ? display : ""),
                                 "LANG=C.UTF-8", "TZ=Asia/Shanghai", "VURN_SERVICE_DATA_DIR=" + data()};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID"}) {
      if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    return out;
  }
  // The data directory is put before the caller's words, so every call reads the service under
  // test. Output that does not parse is returned as a string for the failure message.
  static json::Value console(const std::vector<std::string>& words) {
    std::vector<std::string> args{"--data-dir", data()};
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess cli(VURN_CLI_BINARY, args, env(), home());
    EXPECT_EQ(cli.wait(30s), 0) << cli.err();
    auto parsed = json::parse(cli.out());
    return parsed ? *parsed : json::Value(cli.out());
  }
  // A script error becomes a string and so compares unequal to true, which lets until() keep
  // polling through it.
  static json::Value run(const std::string& body) {
    json::Value answer = page_->script(body);
    const json::Value* ok = answer.find("ok");
    return ok ? *ok : json::Value("error: " + json::to_text(answer));
  }
  // The page must be settled and the expression true in the same script run, tried every 200 ms
  // until the limit.
  static bool until(const std::string& expression, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run("return window.Vurn.settled() && Boolean(" + expression + ");") == json::Value(true)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  static std::string text_of(const std::string& selector) {
    const json::Value got = run("const e = document.querySelector(" + json::to_text(json::Value(selector)) +
                                "); return e ? e.textContent : '';");
    return got.is_string() ? got.as_string() : json::to_text(got);
  }

  // Shared by the whole suite; the cases' fixture objects come and go while the service and window
  // stay up.
  static TestEnvironment* environment_;
  static TempDir* root_;
  static ChildProcess* service_;
  static PageDriver* page_;
  static bool ready_;
};

TestEnvironment* DesktopDevLayoutPagesTest::environment_ = nullptr;
TempDir* DesktopDevLayoutPagesTest::root_ = nullptr;
ChildProcess* DesktopDevLayoutPagesTest::service_ = nullptr;
PageDriver* DesktopDevLayoutPagesTest::page_ = nullptr;
bool DesktopDevLayoutPagesTest::ready_ = false;

// Coding agents: registering needs an installed VURN's console program; the
// page says so in a note, not a failure, and its preferences are saved.
TEST_F(DesktopDevLayoutPagesTest, CodingAgentsSayCalmlyWhatNeedsAnInstalledVurn) {
  for (const std::string language : {"zh", "en"}) {
    // The update names the settings revision read just before it in the same script, as the
    // service checks a save against the revision it was based on. The page is opened after the
    // update has been answered.
    run("const s = await window.Vurn.call('get_snapshot', {}); await window.Vurn.call('update_settings', {patch: {output_language: " +
        json::to_text(json::Value(language)) + "}, expected_revision: s.settings_revision}); window.Vurn.open('agents'); return true;");
    // Both conditions are needed: without the language test, the second round could read the note
    // still drawn in Chinese from the first.
    ASSERT_TRUE(until("document.documentElement.lang.startsWith(" + json::to_text(json::Value(language)) +
                      ") && document.getElementById('agent-no-package') !== null"))
        << text_of("#page");
    EXPECT_EQ(run("return document.querySelectorAll('#page .banner').length;"), json::Value(0)) << text_of("#page");
    // The failure heading is looked up through the page's translation, so this checks the wording
    // of the language in use; the raw English message below is looked for in both rounds.
    EXPECT_EQ(text_of("#page").find(run("return window.Vurn.t('出错了');").as_string()), std::string::npos) << text_of("#page");
    EXPECT_EQ(text_of("#page").find("No available VURN package"), std::string::npos) << text_of("#page");
    // Joined into one string so that a failure prints the entries and not just a count.
    EXPECT_EQ(run("return [...window.Vurn.missing].join(' | ');"), json::Value("")) << language;
  }
  // What works without a package still does: the preferences are saved.
  ASSERT_TRUE(until("document.getElementById('agent-pref-include_project') !== null"));
  // Ticking and saving happen in one script, leaving no gap for a redraw to reset the box. The
  // data directory is fresh and the click toggles, so the answer true also shows that the
  // preference was off before.
  const json::Value clicked = run("const box = document.getElementById('agent-pref-include_project'); box.click();"
                                  " document.getElementById('agent-prefs-save').click(); return box.checked;");
  EXPECT_EQ(clicked, json::Value(true)) << json::to_text(clicked);
  bool saved = false;
  // The save is answered later than the click, so the settings are read up to 50 times, 200 ms
  // apart, until the console program sees the new value.
  for (int i = 0; i < 50 && !saved; ++i) {
    const json::Value settings = console({"settings", "get"});
    saved = json::to_text(settings).find("\"include_project\":true") != std::string::npos;
    if (!saved) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(saved) << text_of("#page");
}

}  // namespace
}  // namespace vurn::desktop
