// The popups on the test environment's X display with logind's mock: what
// the windows report, what the service's caption record keeps, and the
// alert's clipboard copy. The display starts once for the whole
// walk-through; the bus is the process's session (support/camera_session.h),
// which the process's one observer follows.

#include "platform/native/popup.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/caption_popup.h"
#include "platform/clock/wall_clock.h"
#include "platform/native/session.h"
#include "platform/session/session_observer.h"
#include "support/camera_session.h"
#include "support/child_process.h"
#include "support/held_display.h"
#include "support/sound_server.h"

namespace vurn::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> actions;
};

Reports& reports() {
  static Reports* held = new Reports();
  return *held;
}

void record_action(const char* action, const char* key) {
  std::lock_guard held(reports().lock);
  reports().actions.emplace_back(action, key);
  reports().changed.notify_all();
}

// The next report within `limit`; empty when none came.
std::pair<std::string, std::string> next_report(std::chrono::milliseconds limit) {
  std::unique_lock held(reports().lock);
  if (!reports().changed.wait_for(held, limit, [] { return !reports().actions.empty(); })) return {};
  auto out = reports().actions.front();
  reports().actions.erase(reports().actions.begin());
  return out;
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

bool visible(const char* window_class) {
  return !output_of(std::string("xdotool search --onlyvisible --class ") + window_class + " 2>/dev/null").empty();
}

template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::string caption_opacity() {
  return output_of("xdotool search --onlyvisible --class VurnWinCaptionHudV1 2>/dev/null | head -n 1 | "
                   "xargs -r -I{} xprop -id {} _NET_WM_WINDOW_OPACITY 2>/dev/null");
}

// The caption's window on the display, as xdotool's shell variables.
constexpr const char* kCaptionGeometry =
    "id=$(xdotool search --onlyvisible --class VurnWinCaptionHudV1 2>/dev/null | head -n 1); "
    "[ -n \"$id\" ] && eval \"$(xdotool getwindowgeometry --shell \"$id\")\" && ";

// Whether the caption's body, the band between the subtitle and the button
// row, shows a pixel in the label text's colour (242, 240, 250): a fully
// revealed character. With `lowest_fifth`, only the band's lowest fifth
// counts: the last line of a text of several lines.
bool body_shows_revealed_text(bool lowest_fifth = false) {
  return output_of(std::string(kCaptionGeometry) + "band=$((HEIGHT - 108)) && from=" + (lowest_fifth ? "4" : "0") +
                   " && import -window root -crop $((WIDTH - 32))x$((band * (5 - from) / 5))+$((X + 16))+"
                   "$((Y + 56 + band * from / 5)) png:- 2>/dev/null | convert png:- -unique-colors txt:- 2>/dev/null "
                   "| grep -ci '#F2F0FA'") == "1";
}

// Whether a part of the caption shows a pixel of `colour` ("#RRGGBB"): the
// part's width, height, left and top in the window, as shell arithmetic on
// WIDTH and HEIGHT.
struct CaptionPart {
  const char* width;
  const char* height;
  const char* left;
  const char* top;
};
constexpr CaptionPart kCloseButtonArea{"48", "48", "WIDTH - 48", "0"};
constexpr CaptionPart kBodyRightHalf{"(WIDTH - 32) / 2", "HEIGHT - 108", "16 + (WIDTH - 32) / 2", "56"};
constexpr CaptionPart kBodyLeftHalf{"(WIDTH - 32) / 2", "HEIGHT - 108", "16", "56"};
bool caption_part_shows(const CaptionPart& part, const char* colour) {
  return output_of(std::string(kCaptionGeometry) + "import -window root -crop $((" + part.width + "))x$((" +
                   part.height + "))+$((X + " + part.left + "))+$((Y + " + part.top +
                   ")) png:- 2>/dev/null | convert png:- -unique-colors txt:- 2>/dev/null | grep -ci '" + colour +
                   "'") == "1";
}

// The caption's size as "WxH", and the extents of its window's shape in the
// same form: the rounded shape is cut for the window's size.
std::string caption_size() { return output_of(std::string(kCaptionGeometry) + "echo \"${WIDTH}x${HEIGHT}\""); }
std::string caption_shape() {
  return output_of("id=$(xdotool search --onlyvisible --class VurnWinCaptionHudV1 2>/dev/null | head -n 1); "
                   "[ -n \"$id\" ] && xwininfo -shape -id \"$id\" | sed -n 's/^ *Window shape extents: *\\([0-9]*x[0-9]*\\)+0+0$/\\1/p'");
}

std::string clipboard() { return output_of("xclip -o -selection clipboard 2>/dev/null"); }

void logind_lock(bool locked) {
  const std::string command =
      std::string("gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 "
                  "-m org.freedesktop.login1.Session.SetLockedHint ") +
      (locked ? "true" : "false") + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(CaptionRecordTest, AFailedShowLeavesNoRecord) {
  native::prepare_display_threads();  // the show may start the popup thread
  // No display answers (and alone in its process, no observer runs: the
  // session counts as unavailable).
  vurn::testing::HeldDisplay nowhere;
  ::setenv("DISPLAY", nowhere.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(show_caption("job-1", "标题", "正文", true, std::nullopt, false, 1000));
  EXPECT_FALSE(current_caption());
  EXPECT_FALSE(show_caption("job-1", "标题", std::string("a\0b", 3), true, std::nullopt, false, 0));
  EXPECT_FALSE(current_caption());
  EXPECT_FALSE(caption_finished());
  finish_caption("job-1");  // nothing recorded: nothing happens
  EXPECT_FALSE(caption_finished());
  EXPECT_FALSE(take_caption(""));
  hide_caption();
  EXPECT_EQ(vurn_win_caption_show(nullptr, "t", "x", 1, nullptr, 0, 0), 0);
  EXPECT_EQ(vurn_win_code_alert_show("id", nullptr, nullptr, "", 0), 0);
}

TEST(PopupDisplayTest, CaptionsAndAlertsOnTheTestDisplay) {
  native::prepare_display_threads();  // as main does, before any thread
  ASSERT_TRUE(vurn::testing::camera_session_ready()) << "dbus-daemon or python3-dbusmock missing";
  vurn::testing::TestEnvironment env("x");
  ASSERT_TRUE(env.ready()) << "Xvfb missing";
  ASSERT_FALSE(vurn_win_session_unavailable());
  vurn_win_popup_set_callback(&record_action);

  // Nothing to show.
  EXPECT_EQ(vurn_win_caption_show("k", "t", "", 1, nullptr, 0, 0), 0);
  EXPECT_EQ(vurn_win_caption_show(nullptr, "t", "text", 1, nullptr, 0, 0), 0);
  EXPECT_FALSE(show_caption("job-0", "t", std::string("a\0b", 3), true, std::nullopt, false, 0));
  EXPECT_FALSE(current_caption());

  // Auto-dismiss after 1000 ms: the countdown of 5 s follows, then "dismissed".
  ASSERT_TRUE(show_caption("job-1", "", "Build finished", true, std::string("仅字幕"), false, 1000));
  auto record = current_caption();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->key, "job-1");
  EXPECT_EQ(record->caption_id.size(), 36u);
  EXPECT_EQ(record->caption_id[14], '4');
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(caption_finished());
  // The countdown's length is the model's (CaptionCountdownTest, on fed
  // times); here the window runs it on the display's own timers: shown and
  // not yet dismissed, then dismissed on its own.
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return visible("VurnWinCaptionHudV1"); }));
  EXPECT_EQ(next_report(std::chrono::milliseconds(0)).first, "");
  // Faded in to 214 of 255, as the window's opacity property.
  const std::string opacity = "_NET_WM_WINDOW_OPACITY(CARDINAL) = " +
                              std::to_string(static_cast<unsigned long>(214 / 255.0 * 0xffffffffUL));
  EXPECT_TRUE(within(std::chrono::seconds(3), [&] { return caption_opacity() == opacity; })) << caption_opacity();
  // Revealed within 14 × 42 + 180 ms, in the label text's colour.
  EXPECT_TRUE(within(std::chrono::seconds(3), [] { return body_shows_revealed_text(); }));
  auto report = next_report(std::chrono::seconds(60));
  EXPECT_EQ(report.first, "dismissed");
  EXPECT_EQ(report.second, record->caption_id);
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCaptionHudV1"); }));
  EXPECT_EQ(take_caption(report.second), "job-1");
  EXPECT_FALSE(take_caption(report.second));  // taken once

  // A finish for another key changes nothing; the matching one counts down.
  ASSERT_TRUE(show_caption("job-2", "标题", "第二条", false, std::nullopt, false, 0));
  EXPECT_FALSE(caption_finished());
  finish_caption("job-3");
  EXPECT_FALSE(caption_finished());
  EXPECT_EQ(next_report(std::chrono::milliseconds(1500)).first, "");
  finish_caption("job-2");
  EXPECT_TRUE(caption_finished());
  finish_caption("job-2");  // a second finish does not restart the countdown
  EXPECT_EQ(next_report(std::chrono::milliseconds(0)).first, "");  // counting down, not dismissed at once
  report = next_report(std::chrono::seconds(60));
  EXPECT_EQ(report.first, "dismissed");
  EXPECT_TRUE(take_caption(report.second));

  // A new show replaces the record; the service's hide forgets it first.
  ASSERT_TRUE(show_caption("job-4", "t", "第四条", false, std::nullopt, false, 0));
  const std::string fourth = current_caption()->caption_id;
  ASSERT_TRUE(show_caption("job-5", "t", "第五条", false, std::nullopt, false, 0));
  EXPECT_FALSE(take_caption(fourth));
  EXPECT_EQ(current_caption()->key, "job-5");
  hide_caption();
  EXPECT_FALSE(current_caption());
  report = next_report(std::chrono::seconds(10));
  EXPECT_EQ(report.first, "dismissed");
  EXPECT_FALSE(take_caption(report.second));  // the report matches nothing
  EXPECT_EQ(next_report(std::chrono::milliseconds(300)).first, "");  // the replaced one reported nothing
  vurn_win_caption_hide();  // nothing shown: nothing reported
  EXPECT_EQ(next_report(std::chrono::milliseconds(500)).first, "");

  // A caption shown in place of a shorter one reuses the window: the new
  // text is wrapped over several lines and revealed to its last line, and
  // the window's rounded shape is cut again for its new size.
  ASSERT_TRUE(show_caption("job-w1", "t", "一行", false, std::nullopt, false, 0));
  ASSERT_TRUE(within(std::chrono::seconds(10), [] { return caption_shape() == caption_size(); }));
  const std::string one_line = caption_size();
  ASSERT_TRUE(show_caption("job-w2", "t",
                           "The second caption is long enough to wrap over several lines of the body, and its "
                           "last line is revealed like the first one, character by character.",
                           false, std::nullopt, false, 0));
  EXPECT_TRUE(within(std::chrono::seconds(3), [&] { return caption_size() != one_line; })) << one_line;
  EXPECT_TRUE(within(std::chrono::seconds(3), [] { return caption_shape() == caption_size(); }))
      << caption_shape() << " for " << caption_size();
  EXPECT_TRUE(within(std::chrono::seconds(6), [] { return body_shows_revealed_text(true); }));
  hide_caption();
  EXPECT_EQ(next_report(std::chrono::seconds(10)).first, "dismissed");
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCaptionHudV1"); }));

  // A caption shown in place of one of the same size stays where it is and
  // paints only what changed: the countdown's arc of the one before is gone,
  // and so is every character of its longer text.
  ASSERT_TRUE(show_caption("job-s1", "t", "The first caption of one line, a long one.", false, std::nullopt, false, 0));
  ASSERT_TRUE(within(std::chrono::seconds(6), [] { return caption_part_shows(kBodyRightHalf, "#F2F0FA"); }));
  finish_caption("job-s1");
  EXPECT_TRUE(within(std::chrono::seconds(3), [] { return caption_part_shows(kCloseButtonArea, "#D1ADF7"); }))
      << "no countdown arc";
  const std::string same_size = caption_size();
  ASSERT_TRUE(show_caption("job-s2", "t", "Short.", false, std::nullopt, false, 0));
  EXPECT_TRUE(within(std::chrono::seconds(3), [] {
    return caption_part_shows(kBodyLeftHalf, "#F2F0FA") && !caption_part_shows(kBodyRightHalf, "#F2F0FA");
  })) << "the text before is left in the body";
  EXPECT_EQ(caption_size(), same_size);
  EXPECT_FALSE(caption_part_shows(kCloseButtonArea, "#D1ADF7")) << "the countdown arc before is left";
  hide_caption();
  EXPECT_EQ(next_report(std::chrono::seconds(10)).first, "dismissed");
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCaptionHudV1"); }));

  // A pointer resting on the caption holds its countdown; once it leaves,
  // the countdown runs out.
  ASSERT_TRUE(show_caption("job-h", "t", "悬停", false, std::nullopt, false, 0));
  ASSERT_TRUE(within(std::chrono::seconds(10), [] { return visible("VurnWinCaptionHudV1"); }));
  ASSERT_EQ(std::system("xdotool search --onlyvisible --class VurnWinCaptionHudV1 mousemove --sync --window %1 "
                        "30 30 >/dev/null 2>&1"),
            0);
  finish_caption("job-h");
  EXPECT_EQ(next_report(std::chrono::milliseconds(7000)).first, "") << "dismissed under the pointer";
  ASSERT_EQ(std::system("xdotool mousemove --sync 0 0 >/dev/null 2>&1"), 0);
  report = next_report(std::chrono::seconds(60));
  EXPECT_EQ(report.first, "dismissed");
  EXPECT_TRUE(take_caption(report.second));

  // The alert: its code is on the clipboard at once and gone at expiry.
  const std::int64_t now = unix_now_ms();
  ASSERT_EQ(vurn_win_code_alert_show("mail:1", "邮件", "登录", "482913", now + 1500), 1);
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return visible("VurnWinCodeAlertV1"); }));
  EXPECT_EQ(clipboard(), "482913");
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCodeAlertV1"); }));
  EXPECT_EQ(clipboard(), "");

  // A code valid for 200 ms closes on its own at its expiry: the alert
  // queued behind it shows only then (at once, had it expired before its
  // turn came). No wait for the window to be gone, which it also is before
  // the popup thread has shown it.
  ASSERT_EQ(vurn_win_code_alert_show("mail:2", "", "", "777", unix_now_ms() + 200), 1);
  ASSERT_EQ(vurn_win_code_alert_show("mail:2-next", "", "", "222", unix_now_ms() + 20000), 1);
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return visible("VurnWinCodeAlertV1") && clipboard() == "222"; }))
      << "the expired alert did not close";
  vurn_win_code_alert_hide();
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCodeAlertV1"); }));

  // SMS codes are dropped while the flag is off; others still show. The
  // alert queued behind the SMS one shows once the popup thread has taken
  // that one: shown, it would have held the window and the clipboard for
  // its 5 s first.
  EXPECT_TRUE(vurn_win_set_sms_code_copy(0));
  EXPECT_FALSE(vurn_win_set_sms_code_copy(0));
  ASSERT_EQ(vurn_win_code_alert_show("sms:1", "短信", "", "111", unix_now_ms() + 5000), 1);
  ASSERT_EQ(vurn_win_code_alert_show("mail:3", "", "", "333", unix_now_ms() + 20000), 1);
  bool sms_shown = false;
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
    const std::string copied = clipboard();
    sms_shown = sms_shown || copied == "111";
    return visible("VurnWinCodeAlertV1") && copied == "333";
  }));
  EXPECT_FALSE(sms_shown);
  // Hide clears the copy that is still the alert's.
  vurn_win_code_alert_hide();
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return !visible("VurnWinCodeAlertV1"); }));
  EXPECT_EQ(clipboard(), "");

  // A lock hides both popups and refuses new ones.
  ASSERT_TRUE(show_caption("job-6", "t", "第六条", false, std::nullopt, false, 0));
  ASSERT_EQ(vurn_win_code_alert_show("mail:4", "", "", "444", unix_now_ms() + 20000), 1);
  EXPECT_TRUE(within(std::chrono::seconds(10), [] { return visible("VurnWinCodeAlertV1"); }));
  logind_lock(true);
  EXPECT_TRUE(within(std::chrono::seconds(10), [] {
    return !visible("VurnWinCaptionHudV1") && !visible("VurnWinCodeAlertV1");
  }));
  EXPECT_EQ(next_report(std::chrono::seconds(10)).first, "dismissed");
  EXPECT_EQ(clipboard(), "");
  EXPECT_FALSE(show_caption("job-7", "t", "第七条", false, std::nullopt, false, 0));
  EXPECT_FALSE(current_caption() && current_caption()->key == "job-7");
  EXPECT_EQ(vurn_win_code_alert_show("mail:5", "", "", "555", unix_now_ms() + 20000), 0);
  logind_lock(false);
  vurn_win_popup_set_callback(nullptr);
}

std::string first_line_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the popup thread waits for its next event: five looks in a row
// find it asleep (a loop that polls a broken connection never is).
bool popup_thread_sleeps() {
  for (int look = 0; look < 5; ++look) {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (first_line_of(task.path() / "comm") != "vurn-popup") continue;
      ++found;
      const std::string stat = first_line_of(task.path() / "stat");
      const auto end = stat.rfind(") ");
      if (end == std::string::npos || stat.compare(end + 2, 1, "S") != 0) return false;
    }
    if (found == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether an X server answers on $DISPLAY.
bool display_answers() { return std::system("xdotool mousemove 1 1 >/dev/null 2>&1") == 0; }

// The popups follow the display: none while no server answers (a session
// whose X server is still starting), then on the server that comes, and
// again on the next one after it went away (a dropped X session, a log-out
// and a log-in on the same display).
TEST(PopupDisplayTest, ThePopupsShowOnTheServerThatComesAfterNoneOrOneThatWentAway) {
  native::prepare_display_threads();
  ASSERT_TRUE(vurn::testing::camera_session_ready()) << "dbus-daemon or python3-dbusmock missing";
  ::unsetenv("WAYLAND_DISPLAY");
  vurn::testing::HeldDisplay late;
  ::setenv("DISPLAY", late.display().c_str(), 1);
  EXPECT_EQ(vurn_win_caption_show("late", "t", "还没有显示器", 0, nullptr, 0, 0), 0);
  EXPECT_EQ(vurn_win_code_alert_show("mail:late", "", "", "100", unix_now_ms() + 20000), 0);

  auto server = late.serve();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "server " << round);
    ASSERT_TRUE(within(std::chrono::seconds(30), [] { return display_answers(); })) << "Xvfb missing";
    // Shown once the popup thread has its windows on this server.
    EXPECT_TRUE(within(std::chrono::seconds(10), [] {
      return vurn_win_caption_show("back", "t", "显示器回来了", 0, nullptr, 0, 0) == 1 &&
             within(std::chrono::milliseconds(500), [] { return visible("VurnWinCaptionHudV1"); });
    }));
    const std::string code = std::to_string(100 + round);
    ASSERT_EQ(vurn_win_code_alert_show(("mail:" + code).c_str(), "", "", code.c_str(), unix_now_ms() + 20000), 1);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return visible("VurnWinCodeAlertV1") && clipboard() == code; }));
    // The connection to the server before wakes it no more.
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return popup_thread_sleeps(); }));
    server->signal(SIGKILL);
    ASSERT_TRUE(server->wait());
    vurn::testing::HeldDisplay gone(late.display());
    if (round == 1) server = gone.serve();
  }
}

// The line of the root's children, listed from the top down, that holds the
// window of `window_class` (a popup's own window: override-redirect, a child
// of the root), or the frame of a managed one ("frame" true). 0 when none.
int stacking_line(const char* window_class, bool frame) {
  std::string script;
  if (frame) {
    script = "w=$(xdotool search --onlyvisible --class " + std::string(window_class) +
             " 2>/dev/null | head -n 1); [ -n \"$w\" ] || exit; "
             "id=$(xwininfo -id \"$w\" -tree | sed -n 's/^ *Parent window id: \\(0x[0-9a-f]*\\).*/\\1/p'); "
             "xwininfo -root -children | grep -n \"^ *$id \" | cut -d: -f1";
  } else {
    script = "xwininfo -root -children | grep -n '(\"" + std::string(window_class) + "\" ' | head -n 1 | cut -d: -f1";
  }
  const std::string line = output_of(script);
  return line.empty() ? 0 : std::atoi(line.c_str());
}

std::string window_state(const char* window_class) {
  return output_of(std::string("w=$(xdotool search --onlyvisible --class ") + window_class +
                   " 2>/dev/null | head -n 1); [ -n \"$w\" ] && xwininfo -id \"$w\" | "
                   "sed -n 's/^ *\\(Map State\\|Override Redirect State\\): //p' | tr '\\n' ' '");
}

// On GNOME's Wayland session the popups are X windows on its Xwayland, as
// GTK is told, GDK_BACKEND or not: shown there above the other windows
// (override-redirect, which the compositor keeps above the managed ones).
TEST(PopupDisplayTest, OnAWaylandSessionThePopupsShowOnXwaylandAboveOtherWindows) {
  native::prepare_display_threads();
  ASSERT_TRUE(vurn::testing::camera_session_ready()) << "dbus-daemon or python3-dbusmock missing";
  vurn::testing::TestEnvironment env("session-bus wayland");
  ASSERT_TRUE(env.ready()) << "mutter, Xwayland or dbus-daemon missing";
  ::unsetenv("GDK_BACKEND");
  ::setenv("WAYLAND_DISPLAY", (env.runtime_dir() + "/" + std::getenv("WAYLAND_DISPLAY")).c_str(), 1);
  // Another application's window, covering the screen.
  vurn::testing::ChildProcess other("/usr/bin/xmessage", {"-geometry", "1024x768+0+0", "another window"},
                                    vurn::testing::TestEnvironment::environment());
  ASSERT_TRUE(within(std::chrono::seconds(20), [] { return stacking_line("xmessage", true) > 0; }));
  ASSERT_FALSE(vurn_win_session_unavailable());

  ASSERT_EQ(vurn_win_caption_show("wayland", "VURN", "Shown on Wayland", 1, nullptr, 0, 30000), 1);
  ASSERT_EQ(vurn_win_code_alert_show("mail:wayland", "邮件", "登录", "482913", unix_now_ms() + 30000), 1);
  for (const char* popup : {"VurnWinCaptionHudV1", "VurnWinCodeAlertV1"}) {
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return visible(popup); })) << popup;
    // Read while the popup is shown; each read is a new query of the display.
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return window_state(popup) == "IsViewable yes "; }))
        << popup << ": " << window_state(popup);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
      const int line = stacking_line(popup, false);
      return line > 0 && line < stacking_line("xmessage", true);
    })) << popup << "\n" << output_of("xwininfo -root -children");
  }
  vurn_win_caption_hide();
  vurn_win_code_alert_hide();
  EXPECT_TRUE(within(std::chrono::seconds(10), [] {
    return !visible("VurnWinCaptionHudV1") && !visible("VurnWinCodeAlertV1");
  }));
  other.signal(SIGTERM);
  other.wait();
}

}  // namespace
}  // namespace vurn::platform
