// The window's local times under a zone whose rules the web view's own zone
// data lacks (Kazakhstan moved from +06 to +05 in 2024; WebKit's data still
// says +06): a time typed in the window becomes the instant the computer's
// clock (`date`) gives it, and quiet hours in force are shown as the
// service's gate decides them. The real service and window under Xvfb, read
// back with the console program.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Runs two form cases against one shared service and window, with this zone as the common clock.
// env() passes it as TZ to the service, the window and the console program, and date() runs the
// computer's `date` under it, so the expected times come from the zone rules of the computer and
// not from the page. The cases open a page, fill and click its controls through scripts, then
// compare what the console program reads back and what the page shows. They share one data
// directory, so what one case stores is still there for the next.
constexpr const char* kZone = "Asia/Almaty";

// One display, one service and one window for the cases, all under kZone.
class DesktopClockPagesTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the folders and copied programs must exist before the service
  // starts, and the window is started after the wait for the service's log line. Nothing is
  // asserted here; the outcome is kept in ready_ and SetUp checks it.
  static void SetUpTestSuite() {
    environment_ = new TestEnvironment("pulse bus x wm");
    root_ = new TempDir;
    // For the data directory just the parent is made; the directory itself is not created here.
    for (const std::string& dir : {home(), resources(), run_dir(), app(), fs::path(data()).parent_path().string()}) {
      fs::create_directories(dir);
    }
    ::chmod(run_dir().c_str(), 0700);
    // The service is started below as app()/vurn-service and console() runs app()/vurn, so the two
    // binaries must carry those file names. Each is copied with its .runtime.json beside it, under
    // the same name plus that suffix.
    for (const fs::path& program : {fs::path(VURN_SERVICE_BINARY), fs::path(VURN_CLI_BINARY)}) {
      fs::copy_file(program, fs::path(app()) / program.filename());
      fs::copy_file(program.string() + ".runtime.json", fs::path(app()) / (program.filename().string() + ".runtime.json"));
    }
    // One copy serves twice: the service is given its path as --gui-app, and PageDriver starts the
    // same file as the window under test.
    fs::copy_file(VURN_DESKTOP_PAGE_DRIVER, desktop());
    // The port goes into a copy of the environment meant for the service alone; the window and the
    // console program are started from a plain env() without it.
    std::vector<std::string> service_env = env();
    service_env.push_back("VURN_API_PORT=" + std::to_string(vurn::testing::free_loopback_port()));
    service_ = new ChildProcess(app() + "/vurn-service",
                                {"--data-dir", data(), "--resources", resources(), "--gui-app", desktop()}, service_env,
                                home());
    // Polls the log every 100 ms for the readiness mark. After 30 seconds the loop simply ends, so
    // a service that did not come up shows itself later, in ready_ or in a case's own checks.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log").find("SERVICE_CONTROL_READY") ==
               std::string::npos) {
      std::this_thread::sleep_for(100ms);
    }
    page_ = new PageDriver(desktop(), env());
    ready_ = page_->ready();
  }
  // Deletes in reverse order of creation: the window before its service, both before the temporary
  // folder they run from, and the display environment last.
  static void TearDownTestSuite() {
    delete page_;
    delete service_;
    delete root_;
    delete environment_;
  }
  // A fatal failure here makes GoogleTest skip the case's body, so no case runs scripts against a
  // window that did not start.
  void SetUp() override {
    ASSERT_TRUE(environment_->ready());
    ASSERT_TRUE(ready_) << page_->err();
  }

  static std::string home() { return root_->path() / "home"; }
  // Lies below home()/share, which env() names as XDG_DATA_HOME. The path holds spaces, so it has
  // to be quoted wherever it enters a shell command.
  static std::string data() { return root_->path() / "home" / "share" / "VURN Beta Data"; }
  static std::string app() { return root_->path() / "app"; }
  static std::string desktop() { return app() + "/vurn-desktop"; }
  static std::string resources() { return root_->path() / "resources"; }
  static std::string run_dir() { return root_->path() / "run"; }
  // A full list built from scratch for the child programs, in which HOME and the XDG folders point
  // into the temporary root.
  static std::vector<std::string> env() {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> out{"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + run_dir(),
                                 "PATH=/usr/bin:/bin", "DISPLAY=" + std::string(display ? display : ""),
                                 "LANG=C.UTF-8", std::string("TZ=") + kZone, "VURN_SERVICE_DATA_DIR=" + data()};
    // Passed on just when set, so that an absent variable stays absent for the child instead of
    // arriving empty.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID",
                             "PULSE_SERVER"}) {
      if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    return out;
  }

  // `date` under the zone: FORMAT of the time DATE_WORDS names.
  static std::string date(const std::string& words, const std::string& format) {
    // Both arguments stand in single quotes in a shell command, so neither may contain a single
    // quote.
    std::string out = TestEnvironment::output_of("TZ=" + std::string(kZone) + " date -d '" + words + "' '+" + format + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Output that is not JSON comes back as a JSON string, so a failed check can still print what
  // the program said. A non-zero exit is recorded as a failure, but the case goes on.
  static json::Value console(const std::string& family, const std::string& action) {
    ChildProcess cli(app() + "/vurn", {"--data-dir", data(), family, action}, env(), home());
    EXPECT_EQ(cli.wait(30s), 0) << family << " " << action << ": " << cli.err();
    auto parsed = json::parse(cli.out());
    return parsed ? *parsed : json::Value(cli.out());
  }
  static std::string console_text(const std::string& family, const std::string& action) {
    return json::to_text(console(family, action));
  }
  // Up to 50 reads, 200 ms apart: about ten seconds plus the time the console program takes. The
  // needle is matched against the text json::to_text writes, so it must follow that form, without
  // spaces around colons.
  static bool console_until(const std::string& family, const std::string& action, const std::string& needle) {
    for (int i = 0; i < 50; ++i) {
      if (console_text(family, action).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Unwraps the answer's "ok" member. Anything else becomes a string starting with "error: ",
  // which cannot equal JSON true, so the polling helpers treat a script error as "not yet" and try
  // again.
  static json::Value run(const std::string& body) {
    json::Value answer = page_->script(body);
    const json::Value* ok = answer.find("ok");
    return ok ? *ok : json::Value("error: " + json::to_text(answer));
  }
  // The waiting happens inside the page, 100 turns of 100 ms. The selector alone is not enough:
  // the heading must be there and the loading mark gone, or a half-drawn page would pass.
  // Arguments go through json::to_text, which turns them into quoted script literals.
  static bool open(const std::string& page, const std::string& selector) {
    const std::string body = "window.Vurn.open(" + json::to_text(json::Value(page)) +
                             ");\nfor (let i = 0; i < 100; ++i) {\n"
                             "  const h = document.querySelector('#page h1');\n"
                             "  if (document.querySelector(" + json::to_text(json::Value(selector)) +
                             ") && !document.querySelector('#page .loading') && h) return true;\n"
                             "  await new Promise((done) => setTimeout(done, 100));\n}\nreturn false;";
    return run(body) == json::Value(true);
  }
  // Gives up without a word after 100 tries 50 ms apart, so callers must still check what they
  // did.
  static void settle() {
    for (int i = 0; i < 100 && run("return window.Vurn.settled();") != json::Value(true); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  // Settles before writing and again before reading back, because a redraw between the two can
  // replace the control and drop the value. After 20 tries it returns without reporting, and the
  // case's next expectation has to notice.
  static void fill(const std::string& id, const std::string& value) {
    const std::string control = "document.getElementById(" + json::to_text(json::Value(id)) + ")";
    const std::string wanted = json::to_text(json::Value(value));
    for (int i = 0; i < 20; ++i) {
      settle();
      run("const e = " + control + "; if (!e) return false; e.value = " + wanted +
          "; e.dispatchEvent(new Event('input', {bubbles: true})); return true;");
      settle();
      if (run("const e = " + control + "; return Boolean(e) && e.value === " + wanted + ";") == json::Value(true)) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Retries while the element is missing and stops at the first click delivered, so that a
  // checkbox is not toggled twice.
  static void click(const std::string& id) {
    for (int i = 0; i < 20; ++i) {
      settle();
      if (run("const e = document.getElementById(" + json::to_text(json::Value(id)) + "); if (!e) return false;"
              " e.click(); return true;") == json::Value(true)) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  // Requires a settled page together with the expression, so a match on a drawing about to be
  // replaced does not count.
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
  // The web view's own UTC offset now, in seconds, beside the computer's
  // (`date +%z`): the log says whether this web view's zone data differs,
  // that is whether the cases below tell the two clocks apart.
  static void note_clocks() {
    // getTimezoneOffset gives minutes with the sign reversed: at +05:00 it is -300, and -(-300) *
    // 60 = 18000 seconds, while +06:00 gives 21600.
    const json::Value web = run("return -new Date().getTimezoneOffset() * 60;");
    const std::string system = date("now", "%z");
    std::cout << "[ clock    ] " << kZone << ": date " << system << ", the web view's offset " << json::to_text(web)
              << " s\n";
  }
  // Keeps a picture of the window where VURN_TEST_SHOTS names a folder.
  static void shoot(const std::string& name) {
    if (const char* shots = std::getenv("VURN_TEST_SHOTS")) {
      TestEnvironment::output_of("import -window root '" + (fs::path(shots) / (name + ".png")).string() + "'");
    }
  }

  // Static because GoogleTest makes a new fixture object for every case, while these must outlive
  // them all.
  static TestEnvironment* environment_;
  static TempDir* root_;
  static ChildProcess* service_;
  static PageDriver* page_;
  static bool ready_;
};

TestEnvironment* DesktopClockPagesTest::environment_ = nullptr;
TempDir* DesktopClockPagesTest::root_ = nullptr;
ChildProcess* DesktopClockPagesTest::service_ = nullptr;
PageDriver* DesktopClockPagesTest::page_ = nullptr;
bool DesktopClockPagesTest::ready_ = false;

// Typed as the computer's local time, due at that instant by `date`, and
// listed at the time typed; a day the calendar lacks is refused in place.
TEST_F(DesktopClockPagesTest, AReminderTypedInTheWindowIsDueAtTheTypedTimeByTheComputersClock) {
  note_clocks();
  ASSERT_TRUE(open("reminders", "#reminder-create"));
  fill("reminder-text", "Feed the cat");
  // February 2027 has 28 days, so this date is well formed but does not exist.
  fill("reminder-at", "2027-02-30 09:00");
  click("reminder-create");
  EXPECT_TRUE(until("document.getElementById('reminder-at-error').textContent !== ''")) << text_of("#page");
  EXPECT_EQ(console_text("reminders", "list"), "[]");

  // Two in the morning of the next day is still ahead at whatever hour the suite runs.
  const std::string typed = date("tomorrow 02:00", "%Y-%m-%d %H:%M");
  // `date` prints whole seconds and the service stores milliseconds, so three zeros are appended
  // as text: 1800000000 becomes 1800000000000.
  const std::string due = date("tomorrow 02:00", "%s") + "000";
  // The text entered before the refusal is not typed again; the refused form is expected to have
  // kept it.
  fill("reminder-at", typed);
  click("reminder-create");
  ASSERT_TRUE(console_until("reminders", "list", "Feed the cat")) << text_of("#page");
  const std::string listed = console_text("reminders", "list");
  EXPECT_NE(listed.find("\"ready_at\":" + due), std::string::npos) << typed << " is " << due << ": " << listed;
  EXPECT_TRUE(until("[...document.querySelectorAll('#reminder-list tr')].some((r) => r.textContent.includes('Feed the cat')"
                    " && r.querySelector('.reminder-time').textContent === " + json::to_text(json::Value(typed)) + ")"))
      << text_of("#reminder-list");
  // An instant the page shows is the computer's local time too.
  EXPECT_EQ(run("return window.Vurn.localInput(" + due + ");"), json::Value(typed));
  shoot("clock-reminders");
}

// Quiet hours from an hour ago to half an hour ahead by the computer's clock
// (over by the web view's, an hour ahead): Home says until when.
TEST_F(DesktopClockPagesTest, QuietHoursInForceByTheComputersClockSayUntilWhenOnHome) {
  ASSERT_TRUE(open("home", "#quiet-save"));
  // At 12:00 this gives 11:00 to 12:30, and a clock one hour ahead would read 13:00, already past
  // the end. Shortly after midnight the range crosses the day: 00:20 gives 23:20 to 00:50.
  const std::string start = date("60 minutes ago", "%H:%M");
  const std::string end = date("30 minutes", "%H:%M");
  // A click toggles, so it is sent after looking at the box's present state.
  if (run("return document.getElementById('quiet-quiet_schedule_enabled').checked;") != json::Value(true)) {
    click("quiet-quiet_schedule_enabled");
  }
  fill("quiet-quiet_start", start);
  fill("quiet-quiet_end", end);
  click("quiet-save");
  ASSERT_TRUE(console_until("settings", "get", "\"quiet_end\":\"" + end + "\"")) << text_of("#page .status");
  ASSERT_NE(console_text("settings", "get").find("\"quiet_schedule_enabled\":true"), std::string::npos);
  // The expected sentence is made by the page's own translation function, so the comparison holds
  // in whichever language the window shows.
  const std::string words = run("return window.Vurn.t('勿扰时间，到 {0} 结束', " + json::to_text(json::Value(end)) + ");").as_string();
  ASSERT_TRUE(open("home", "#quiet-save"));
  EXPECT_TRUE(until("(document.getElementById('quiet-badge') || {}).textContent === " + json::to_text(json::Value(words))))
      << start << "–" << end << ": " << text_of("#page");
  shoot("clock-home-quiet");

  // Switching the schedule off shows that the badge follows the setting, and leaves the shared
  // service without quiet hours.
  click("quiet-quiet_schedule_enabled");
  click("quiet-save");
  ASSERT_TRUE(console_until("settings", "get", "\"quiet_schedule_enabled\":false")) << text_of("#page .status");
  EXPECT_TRUE(until("document.getElementById('quiet-badge') === null")) << text_of("#page");
}

}  // namespace
}  // namespace vurn::desktop
