// The desktop program and its page against the real service on a
// development dataset, under Xvfb with a window manager: the role probe,
// the start, the page's events and commands, the window's flags, a service
// stop and restart, the web view's refusals and the file chooser.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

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

// The role object as one compact line, its keys in ascending order. The three raw strings join
// with nothing between them, and the tests compare byte for byte, so a change of version or member
// in the program has to be made here as well.
constexpr const char* kRole =
    R"({"build_id":"v0.1.0-beta.4","contract":1,"desktop":true,"frontend_embedded":true,)"
    R"("identifier":"com.telvaro.vurn.release.client","installation_contract":0,)"
    R"("package_version":"0.1.0-beta.4","product":"VURN","role":"client","standalone":true})";

TEST(DesktopRoleTest, ASoleRuntimeRolePrintsTheRoleObjectAndNothingElse) {
  TempDir home;
  // The environment passed here names no DISPLAY: the probe has to answer and end with status 0
  // without a window.
  ChildProcess probe(VURN_DESKTOP_BINARY, {"--runtime-role"}, {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"},
                     home.path().string());
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_EQ(probe.out(), std::string(kRole) + "\n");
  EXPECT_EQ(probe.err(), "");
  EXPECT_TRUE(fs::is_empty(home.path()));  // no log, no folder
  // The file beside the binary repeats the identity. The search joins the key and the object with
  // no space, so the file must hold the very bytes the program prints.
  const std::string role_file = vurn::testing::read_file(std::string(VURN_DESKTOP_BINARY) + ".runtime.json");
  EXPECT_NE(role_file.find(std::string("\"identity\":") + kRole), std::string::npos) << role_file;
}

// The display, the window manager and one service for the whole suite.
class DesktopProgramTest : public ::testing::Test {
 protected:
  // The order matters: env() reads DISPLAY, so the environment comes first, and the path helpers
  // dereference root_, so the directory comes before them. The service is started last, when its
  // home, resources and runtime directories exist. The data directory is not made here.
  static void SetUpTestSuite() {
    environment_ = new TestEnvironment("x wm");
    root_ = new TempDir;
    fs::create_directories(home());
    fs::create_directories(resources());
    fs::create_directories(run_dir());
    ::chmod(run_dir().c_str(), 0700);
    start_service();
  }
  // Takes things down in reverse: the service goes before the directory that holds its data, and
  // the environment whose display it was given goes last.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete root_;
    delete environment_;
  }
  // A fatal failure in SetUp keeps the test body from running, so without a display each test
  // fails here rather than at its first window search.
  void SetUp() override { ASSERT_TRUE(environment_->ready()); }

  // The paths are worked out from root_ at each call, so none of them may be used before the suite
  // is set up.
  static std::string home() { return root_->path() / "home"; }
  static std::string data() { return root_->path() / "data"; }
  static std::string resources() { return root_->path() / "resources"; }
  static std::string run_dir() { return root_->path() / "run"; }
  static std::string display() {
    const char* d = std::getenv("DISPLAY");
    // An unset DISPLAY gives an empty string, since a std::string must not be built from a null
    // pointer.
    return d ? d : "";
  }
  // The environment for the service, the desktop program and the page driver alike. The data
  // directory is the one part a caller chooses, which lets a test give the desktop program another
  // directory than the service has.
  static std::vector<std::string> env(const std::string& data_dir) {
    std::vector<std::string> out{"HOME=" + home(),           "XDG_DATA_HOME=" + home() + "/share",
                                 "XDG_RUNTIME_DIR=" + run_dir(), "PATH=/usr/bin:/bin",
                                 "DISPLAY=" + display(),     "LANG=C.UTF-8",
                                 "VURN_SERVICE_DATA_DIR=" + data_dir};
    if (const char* value = std::getenv("ASAN_OPTIONS")) out.push_back(std::string("ASAN_OPTIONS=") + value);
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Joins the caller's options to one of our own with a colon: "suppressions=f" becomes
    // "LSAN_OPTIONS=suppressions=f:print_suppressions=0", and an unset variable gives the last
    // part alone. Without it the leak checker may print its list of suppressions to standard
    // error, which a test here compares as a whole.
    out.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") + "print_suppressions=0");
    return out;
  }
  // Starts the service and looks in its log every 100 ms, for up to 30 seconds, for the line that
  // says its control channel is ready. service_ is set in both outcomes, so the process is still
  // owned when the answer is false.
  static bool start_service() {
    service_ = new ChildProcess(VURN_SERVICE_BINARY,
                                {"--data-dir", data(), "--resources", resources(), "--background", "--no-workers"},
                                env(data()), home());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log");
      if (log.find("SERVICE_CONTROL_READY") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Asks the service to end and gives it up to 15 seconds. The null pointer left behind makes the
  // delete in TearDownTestSuite harmless if a test ends before it starts the service again.
  static void stop_service() {
    service_->signal(SIGTERM);
    service_->wait(15s);
    delete service_;
    service_ = nullptr;
  }
  // Each call makes a new driver process, so tests share the service but not a page. The default
  // argument is evaluated at each call, when root_ is already set.
  static std::unique_ptr<PageDriver> driver(const std::string& data_dir = data()) {
    return std::make_unique<PageDriver>(VURN_DESKTOP_PAGE_DRIVER, env(data_dir));
  }
  // Standard error is dropped, so a window search that finds nothing gives an empty string, which
  // the callers test for.
  static std::string shell(const std::string& command) {
    return TestEnvironment::output_of("DISPLAY=" + display() + " " + command + " 2>/dev/null");
  }

  // Static because the suite's static functions make them and all the tests use them; each test
  // runs on a fixture object of its own.
  static TestEnvironment* environment_;
  static TempDir* root_;
  static ChildProcess* service_;
};

TestEnvironment* DesktopProgramTest::environment_ = nullptr;
TempDir* DesktopProgramTest::root_ = nullptr;
ChildProcess* DesktopProgramTest::service_ = nullptr;

json::Value object(std::initializer_list<std::pair<const std::string, json::Value>> members) {
  return json::Value(json::Object(members));
}

// Both compare the whole event, so one with a further member beside the flag does not match.
bool is_resync(const json::Value& event) { return event == object({{"resync_required", true}}); }
bool is_lost(const json::Value& event) { return event == object({{"connection_lost", true}}); }

// An answer without an error text gives a marker with the whole answer in it, so a failed
// comparison shows what came instead. A test may also look for the marker's beginning to prove
// that a command succeeded.
std::string error_of(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  return error && error->is_string() ? error->as_string() : "<no error: " + json::to_text(answer) + ">";
}

// The relative path arrives through VURN_SERVICE_DATA_DIR. The program ends by itself with status
// 0, and its standard error is this one sentence, which does not repeat the path.
TEST_F(DesktopProgramTest, ARelativeDataDirectoryEndsTheStart) {
  ChildProcess desktop(VURN_DESKTOP_BINARY, {}, env("relative/data"), home());
  EXPECT_EQ(desktop.wait(30s), 0);
  EXPECT_EQ(desktop.err(), "VURN GUI failed to start; details redacted\n");
}

// The role probe needs the flag as the sole argument; with another one beside it the program
// starts as usual and prints no role object.
TEST_F(DesktopProgramTest, RuntimeRoleWithASecondArgumentOpensTheWindow) {
  ChildProcess desktop(VURN_DESKTOP_BINARY, {"--runtime-role", "again"}, env(data()), home());
  bool shown = false;
  // Up to 300 searches with 100 ms between them, so at least 30 seconds before the window is given
  // up. The anchored pattern keeps out windows whose title merely contains the name.
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = !shell("xdotool search --name '^VURN Desktop$'").empty();
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << desktop.err();
  EXPECT_EQ(desktop.out().find("\"role\""), std::string::npos);
  // The window would stay open, so the process is killed; its exit status then says nothing and is
  // not checked.
  desktop.signal(SIGKILL);
  desktop.wait();
}

TEST_F(DesktopProgramTest, ThePageTalksToTheServiceThroughItsCommands) {
  auto page = driver();
  ASSERT_TRUE(page->ready()) << page->err();
  EXPECT_TRUE(page->wait_event(is_resync)) << page->err();

  // The shell's own refusals name the command.
  for (const std::string& name : std::vector<std::string>{"Get_snapshot", "no_such_command", std::string(28, 'x')}) {
    // The text repeats the name just as it was sent. "Get_snapshot" is among the refused ones, so
    // names are matched with their case.
    EXPECT_EQ(error_of(page->invoke(name)), "Command `" + name + "` not found");
  }
  // Every command has its body: a forwarded one answers the service's value.
  EXPECT_EQ(error_of(page->invoke("get_mail_reviews")).rfind("<no error", 0), 0u);
  // Dismissing needs an id. The refusal names the argument, the command and the missing field, so
  // the page can tell a malformed call from a failed action.
  EXPECT_EQ(error_of(page->invoke("agent_control", object({{"change", object({{"action", json::Value("dismiss")}})}}))),
            "Invalid argument `change` of command `agent_control`: missing field `id`");

  // The test signal, twice, with two event identifiers.
  const json::Value test = object({{"change", object({{"action", json::Value("test")}})}});
  const json::Value first = page->invoke("agent_control", test);
  const json::Value second = page->invoke("agent_control", test);
  ASSERT_TRUE(first.find("ok")) << json::to_text(first);
  ASSERT_TRUE(second.find("ok")) << json::to_text(second);
  EXPECT_NE(json::to_text(first), json::to_text(second));

  // No fixed answer can be expected for an identity that does not exist: it depends on what the
  // session offers. Two known sentences pass, and so does a text in the form of a service error,
  // its code and message joined by ": ".
  const std::string focus = error_of(page->invoke(
      "agent_control", object({{"change", object({{"action", json::Value("focus")}, {"id", json::Value("nobody")}})}})));
  EXPECT_TRUE(focus == "No terminal identity" || focus == "Session navigation unavailable" ||
              focus.find(": ") != std::string::npos)
      << focus;
}

TEST_F(DesktopProgramTest, TheWebViewStaysOnTheEmbeddedFrontEnd) {
  auto page = driver();
  ASSERT_TRUE(page->ready()) << page->err();
  // The assignment only begins a navigation, and the script returns at once. The next script
  // therefore waits 1.5 seconds before it reads the location, so that a navigation that was let
  // through would show. The host lies under the reserved name .invalid and belongs to no real
  // site.
  page->script("window.location.href = 'https://example.invalid/'; return true;");
  const json::Value stayed =
      page->script("await new Promise((done) => setTimeout(done, 1500)); return window.location.href;");
  EXPECT_EQ(*stayed.find("ok"), json::Value("vurn://app/index.html")) << json::to_text(stayed);
  // window.open returns null when no window was made, which the script turns into a word that
  // survives the trip as JSON.
  const json::Value opened = page->script(
      "const opened = window.open('https://example.invalid/');\n"
      "return opened === null ? 'refused' : 'opened';");
  EXPECT_EQ(*opened.find("ok"), json::Value("refused"));
  // A frame reaches the channel without the page's bridge and its token.
  const json::Value framed = page->script(
      "const frame = document.createElement('iframe');\n"
      "frame.src = 'index.html';\n"
      "const loaded = new Promise((done) => frame.addEventListener('load', done));\n"
      "document.body.appendChild(frame);\n"
      "await loaded;\n"
      "const child = frame.contentWindow;\n"
      "const bridge = child.vurn === undefined ? 'no bridge' : 'bridge';\n"
      "const outcome = await child.webkit.messageHandlers.vurn.postMessage({name: 'get_snapshot', args: '{}'})\n"
      "  .then(() => 'answered', (e) => 'refused ' + (e && e.message ? e.message : e));\n"
      "return bridge + ', ' + outcome;");
  // The frame loads the same index.html and does find the message handler, but has no bridge
  // object. The refusal thus comes from the channel itself and not from a missing handler.
  EXPECT_EQ(*framed.find("ok"), json::Value("no bridge, refused Command channel refused: not the embedded page"))
      << json::to_text(framed);
  // The top page fares no better when it posts to the handler directly with just a name and
  // arguments, so being the embedded page is not enough without going through the bridge.
  const json::Value direct = page->script(
      "return await window.webkit.messageHandlers.vurn.postMessage({name: 'get_snapshot', args: '{}'})"
      ".then(() => 'answered', (e) => 'refused ' + (e && e.message ? e.message : e));");
  EXPECT_EQ(*direct.find("ok"), json::Value("refused Command channel refused: not the embedded page"));
}

TEST_F(DesktopProgramTest, MinimisingTheWindowTellsThePage) {
  auto page = driver();
  ASSERT_TRUE(page->ready()) << page->err();
  std::string window;
  // The page can be ready before the window manager shows the title, so the search is repeated, up
  // to 100 times with 100 ms between.
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = shell("xdotool search --name '^VURN Desktop$' | head -1");
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(window.empty());
  // Cuts the newline the shell output ends with: in "4194307\n" the last other character is at 6,
  // so everything from 7 on is erased. Left in, it would split the commands built below.
  window.erase(window.find_last_not_of("\n") + 1);
  shell("xdotool windowminimize " + window);
  EXPECT_TRUE(page->wait_event([](const json::Value& e) { return e == object({{"window_visible", false}}); }));
  // Sent after the page has heard of the minimising, so the two changes cannot merge into one that
  // goes unnoticed.
  shell("xdotool windowmap " + window + "; xdotool windowactivate " + window);
  EXPECT_TRUE(page->wait_event([](const json::Value& e) { return e == object({{"window_visible", true}}); }));
}

TEST_F(DesktopProgramTest, AStoppedServiceIsSeenByThePageAndItsCommands) {
  auto page = driver();
  ASSERT_TRUE(page->ready()) << page->err();
  // The page must be subscribed before the service stops, so that the stop is the loss of a
  // working connection.
  ASSERT_TRUE(page->wait_event(is_resync));
  stop_service();
  // Told again while it stays stopped; the pace, once a second, is the event
  // pump's (EventPumpTest, on a test clock).
  const auto lost_reports = [&] {
    std::size_t lost = 0;
    for (const json::Value& event : page->all_events()) lost += is_lost(event) ? 1 : 0;
    return lost;
  };
  bool repeated = false;
  // The assignment inside the condition ends the loop as soon as two reports are counted. The
  // count runs over all events so far, so a report that came before the loop is not missed.
  for (int i = 0; i < 300 && !(repeated = lost_reports() >= 2); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(repeated) << "the page was told of the stop " << lost_reports() << " times";
  const std::string stopped = "Service is stopped or unavailable; no automatic start was attempted";
  EXPECT_EQ(error_of(page->invoke("agent_control", object({{"change", object({{"action", json::Value("test")}})}}))),
            stopped);
  EXPECT_EQ(error_of(page->invoke("manage_mcp")), stopped);
  // The restart is part of the test, and the later tests of the suite need the service as well.
  ASSERT_TRUE(start_service());
  EXPECT_TRUE(page->wait_event(is_resync));
  EXPECT_TRUE(page->invoke("agent_control", object({{"change", object({{"action", json::Value("test")}})}})).find("ok"));
}

TEST_F(DesktopProgramTest, TheFileChooserGivesTheTypedPathOrNull) {
  auto page = driver();
  ASSERT_TRUE(page->ready()) << page->err();
  // A backslash and a double quote in the name show that the path comes back unchanged through the
  // JSON and script layers. The name holds no single quote, so it can stand between single quotes
  // in the shell command below.
  const std::string odd = (root_->path() / "a\\b\"c.sh").string();
  vurn::testing::write_file(odd, "#!/bin/sh\n");
  // The window id without its newline, or an empty string when no chooser is open.
  const auto chooser_window = [&] {
    std::string found = shell("xdotool search --name '^选择要运行的脚本或程序$' | head -1");
    if (!found.empty()) found.erase(found.find_last_not_of("\n") + 1);
    return found;
  };
  const auto chooser_shown = [&] {
    for (int i = 0; i < 300; ++i) {
      if (!chooser_window().empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  // Keys the dialog did not take (sent while it was still mapping or not yet
  // focused) are sent again for as long as it stays open unanswered; once it
  // has gone, its answer is on the way.
  const auto answer_after = [&](int id, const std::string& keys) {
    // Up to ten rounds, each giving the answer 2 seconds to come. A chooser that has gone ends the
    // rounds, because further keys would reach some other window; the last wait of 20 seconds then
    // collects the answer.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string dialog = chooser_window();
      if (dialog.empty()) break;
      shell("xdotool windowactivate --sync " + dialog + "; " + keys);
      json::Value answer = page->answer_of(id, 2s);
      if (answer.find("ok")) return answer;
    }
    return page->answer_of(id, 20s);
  };

  int id = page->choose("选择要运行的脚本或程序");
  ASSERT_TRUE(chooser_shown()) << page->err();
  // Ctrl+L opens the dialog's location entry and Ctrl+A selects what is in it, so a repeated round
  // replaces a half-typed path instead of adding to it.
  json::Value answer =
      answer_after(id, "xdotool key ctrl+l ctrl+a; xdotool type --delay 20 '" + odd + "'; xdotool key Return");
  ASSERT_TRUE(answer.find("ok")) << json::to_text(answer) << page->err();
  EXPECT_EQ(*answer.find("ok"), object({{"path", json::Value(odd)}}));

  id = page->choose("选择要运行的脚本或程序");
  ASSERT_TRUE(chooser_shown()) << page->err();
  // Escape dismisses the dialog. That is a successful answer whose path is null, not an error, so
  // the page can tell a cancelled choice from a failed one.
  answer = answer_after(id, "xdotool key Escape");
  ASSERT_TRUE(answer.find("ok")) << json::to_text(answer) << page->err();
  EXPECT_EQ(*answer.find("ok"), object({{"path", json::Value()}}));
}

}  // namespace
}  // namespace vurn::desktop
