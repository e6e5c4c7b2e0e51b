#include "platform/hotkeys/hotkey.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/held_display.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

TEST(HotkeyParseTest, Combinations) {
  struct Case {
    const char* text;
    unsigned modifiers;
    unsigned long keysym;  // 0: invalid
  };
  const Case cases[] = {
      {"Control+Alt+Shift+M", kHotkeyControl | kHotkeyAlt | kHotkeyShift, XK_m},
      {"ctrl+option+m", kHotkeyControl | kHotkeyAlt, XK_m},
      {"Cmd+Right", kHotkeySuper, XK_Right},
      {"Meta+F24", kHotkeySuper, XK_F24},
      {"Command+Super+1", kHotkeySuper, XK_1},
      {"Control+Space", kHotkeyControl, XK_space},
      {"Alt+Return", kHotkeyAlt, XK_Return},
      {"Alt+Tab", kHotkeyAlt, XK_Tab},
      {"Control+Escape", kHotkeyControl, XK_Escape},
      {"Shift+M", kHotkeyShift, XK_m},  // parses; the modifier rule is the caller's
      {" Control + O ", kHotkeyControl, XK_o},
      {"", 0, 0},
      {"Control+", 0, 0},
      {"+M", 0, 0},
      {"Control+Alt", 0, 0},
      {"Control+M+N", 0, 0},
      {"Control+Shift_L", 0, 0},
      {"Hyper+M", 0, 0},
      {"Control+NoSuchKey", 0, 0},
  };
  for (const Case& c : cases) {
    auto hotkey = parse_hotkey(c.text);
    if (c.keysym == 0) {
      ASSERT_FALSE(hotkey) << c.text;
      EXPECT_EQ(hotkey.error().message(), "Invalid global shortcut") << c.text;
      continue;
    }
    ASSERT_TRUE(hotkey) << c.text;
    EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(hotkey->keysym, c.keysym) << c.text;
    EXPECT_EQ(hotkey->id, hotkey_id(c.modifiers, c.keysym)) << c.text;
  }
  EXPECT_NE(parse_hotkey("Control+M")->id, parse_hotkey("Alt+M")->id);
  EXPECT_NE(parse_hotkey("Control+M")->id, parse_hotkey("Control+N")->id);
}

TEST(HotkeyManagerTest, NoDisplay) {
  const char* saved = std::getenv("DISPLAY");
  std::string kept = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto manager = create_x11_hotkey_manager(nullptr, nullptr);
  if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().message(), "Native shortcut manager unavailable");
}

// The other processes whose environment names `display`: the clients that
// may hold a combination on it (a program of another test whose own server
// ended, now taking up a new server on the same number).
std::string other_clients_of(const std::string& display) {
  const std::string wanted = "DISPLAY=" + display;
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    // A process that ends while it is looked at fails to read: passed over.
    try {
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      bool named = false;
      for (std::size_t at = 0; at < text.size() && !named; at = text.find('\0', at) + 1) {
        named = text.compare(at, wanted.size() + 1, wanted + '\0') == 0 ||
                (text.compare(at, wanted.size(), wanted) == 0 && at + wanted.size() == text.size());
        if (text.find('\0', at) == std::string::npos) break;
      }
      if (!named) continue;
      std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
      std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      std::replace(args.begin(), args.end(), '\0', ' ');
      out += "\n  " + pid + " " + args;
    } catch (const std::ios_base::failure&) {
      continue;
    }
  }
  return out.empty() ? " none" : out;
}

// The error of the X requests made in its lifetime on one connection, in
// place of Xlib's default handler, which ends the program.
class GrabErrorTrap {
 public:
  GrabErrorTrap() : previous_(XSetErrorHandler(&record)) { last_ = 0; }
  ~GrabErrorTrap() { XSetErrorHandler(previous_); }
  int sync(Display* display) {
    XSync(display, False);
    return last_;
  }

 private:
  static int record(Display*, XErrorEvent* event) {
    last_ = event->error_code;
    return 0;
  }
  static inline int last_ = 0;
  XErrorHandler previous_;
};

// Iterates `context` until `done` or 20 s have passed (a loaded machine).
template <class F>
bool pump(GMainContext* context, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(context, FALSE);
    g_usleep(5000);
  }
  return true;
}

TEST(HotkeyManagerTest, GrabsOnTheTestDisplay) {
  vurn::testing::TestEnvironment env("x");
  ASSERT_TRUE(env.ready()) << "Xvfb missing";
  GMainContext* context = g_main_context_new();
  std::vector<std::pair<std::uint32_t, bool>> events;
  {
    auto manager = create_x11_hotkey_manager(context, [&](std::uint32_t id, bool pressed) {
      events.emplace_back(id, pressed);
    });
    ASSERT_TRUE(manager) << manager.error().message();
    const Hotkey skip = *parse_hotkey("Control+Alt+Shift+Right");
    ASSERT_TRUE((*manager)->register_hotkey(skip));

    // The lock keys do not defeat the grab.
    ASSERT_EQ(std::system("xdotool key ctrl+alt+shift+Right"), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0], std::make_pair(skip.id, true));
    EXPECT_EQ(events[1], std::make_pair(skip.id, false));
    events.clear();
    ASSERT_EQ(std::system("xdotool key Num_Lock ctrl+alt+shift+Right Num_Lock"), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0].first, skip.id);

    // Another client holds a combination: registering it fails, and the
    // first grab goes on working.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Hotkey mute = *parse_hotkey("Control+Alt+Shift+M");
    {
      GrabErrorTrap trap;
      XGrabKey(other, XKeysymToKeycode(other, XK_m), ControlMask | Mod1Mask | ShiftMask, DefaultRootWindow(other),
               True, GrabModeAsync, GrabModeAsync);
      const int error = trap.sync(other);
      ASSERT_EQ(error, 0) << "the test's own grab failed (BadAccess is " << BadAccess
                          << ": another client holds the combination); other processes on "
                          << std::getenv("DISPLAY") << ":" << other_clients_of(std::getenv("DISPLAY"));
    }
    EXPECT_FALSE((*manager)->register_hotkey(mute));
    events.clear();
    ASSERT_EQ(std::system("xdotool key ctrl+alt+shift+Right"), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    XCloseDisplay(other);
    EXPECT_TRUE((*manager)->register_hotkey(mute));

    // Released: no more events.
    ASSERT_TRUE((*manager)->unregister_hotkey(skip));
    EXPECT_FALSE((*manager)->unregister_hotkey(skip));
    events.clear();
    ASSERT_EQ(std::system("xdotool key ctrl+alt+shift+Right ctrl+alt+shift+m"), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0].first, mute.id);
  }
  g_main_context_unref(context);
}

// The X server goes away under a registered grab: the process goes on, and
// the manager says it has no display any more. A server that answers on the
// same display again gets the grabs still registered, and says so.
TEST(HotkeyManagerTest, ALostDisplayEndsTheGrabsAndNotTheProcess) {
  auto first = vurn::testing::serve_own_display();
  ASSERT_TRUE(first) << "Xvfb missing";
  const std::string display = std::getenv("DISPLAY");
  GMainContext* context = g_main_context_new();
  std::vector<std::pair<std::uint32_t, bool>> events;
  std::vector<std::string> told;  // "ok" or the problem's text
  {
    auto manager = create_x11_hotkey_manager(
        context, [&](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); },
        [&](const Result<void>& availability) {
          told.push_back(availability ? "ok" : availability.error().message());
        });
    ASSERT_TRUE(manager) << manager.error().message();
    const Hotkey skip = *parse_hotkey("Control+Alt+Shift+Right");
    const Hotkey mute = *parse_hotkey("Control+Alt+Shift+M");
    const Hotkey pause = *parse_hotkey("Control+Alt+Shift+P");
    ASSERT_TRUE((*manager)->register_hotkey(skip));
    ASSERT_TRUE((*manager)->register_hotkey(pause));

    while (g_main_context_iteration(context, FALSE)) {
    }
    first->signal(SIGKILL);
    ASSERT_TRUE(first->wait());
    vurn::testing::HeldDisplay gone(display);
    // The connection's source meets the loss at the descriptor's end; a
    // source left on the ended connection would be dispatched again and again.
    bool dispatched = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (g_main_context_iteration(context, FALSE)) {
        dispatched = true;
      } else if (dispatched) {
        break;
      }
      g_usleep(10000);
    }
    EXPECT_TRUE(dispatched);
    EXPECT_FALSE(g_main_context_iteration(context, FALSE));
    EXPECT_EQ(told, std::vector<std::string>{"Native shortcut manager unavailable"});
    auto again = (*manager)->register_hotkey(mute);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Native shortcut manager unavailable");
    // Released while the display is gone: not taken again on its return.
    EXPECT_TRUE((*manager)->unregister_hotkey(pause));

    // A server on the same display: the grab still registered comes back.
    auto next = gone.serve();
    const auto back = [&] { return told.size() >= 2; };
    const auto returned_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!back() && std::chrono::steady_clock::now() < returned_by) {
      g_main_context_iteration(context, FALSE);
      g_usleep(10000);
    }
    ASSERT_EQ(told, (std::vector<std::string>{"Native shortcut manager unavailable", "ok"}));
    EXPECT_TRUE((*manager)->register_hotkey(mute));
    events.clear();
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool key ctrl+alt+shift+p ctrl+alt+shift+Right").c_str()), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    // The grab released meanwhile gave nothing: the first event is the other's.
    EXPECT_EQ(events[0], std::make_pair(skip.id, true));
    next->signal(SIGTERM);
    EXPECT_TRUE(next->wait());
    // That server's end is told too.
    EXPECT_TRUE(pump(context, [&] { return told.size() >= 3; }));
  }
  g_main_context_unref(context);
}

// Started with a display whose server comes later (a session whose X
// server is still starting): the manager waits for it, says it is missing,
// and takes registrations once the server answers.
TEST(HotkeyManagerTest, ADisplayThatAnswersOnlyAfterTheStartIsTakenUp) {
  vurn::testing::HeldDisplay later;
  const char* saved = std::getenv("DISPLAY");
  const std::string kept = saved ? saved : "";
  ::setenv("DISPLAY", later.display().c_str(), 1);
  GMainContext* context = g_main_context_new();
  std::vector<std::pair<std::uint32_t, bool>> events;
  std::vector<std::string> told;
  {
    auto manager = create_x11_hotkey_manager(
        context, [&](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); },
        [&](const Result<void>& availability) {
          told.push_back(availability ? "ok" : availability.error().message());
        });
    ASSERT_TRUE(manager) << manager.error().message();
    ASSERT_TRUE(pump(context, [&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<std::string>{"Native shortcut manager unavailable"});
    const Hotkey skip = *parse_hotkey("Control+Alt+Shift+Right");
    auto early = (*manager)->register_hotkey(skip);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "Native shortcut manager unavailable");

    auto server = later.serve();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (told.size() < 2 && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(context, FALSE);
      g_usleep(10000);
    }
    ASSERT_EQ(told, (std::vector<std::string>{"Native shortcut manager unavailable", "ok"}));
    ASSERT_TRUE((*manager)->register_hotkey(skip));
    ASSERT_EQ(std::system("xdotool key ctrl+alt+shift+Right"), 0);
    ASSERT_TRUE(pump(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0], std::make_pair(skip.id, true));
    server->signal(SIGTERM);
    EXPECT_TRUE(server->wait());
  }
  g_main_context_unref(context);
  if (saved) ::setenv("DISPLAY", kept.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

// On a Wayland session X grabs on Xwayland would see keys only while an X
// window has the focus: the session's manager refuses, and says why.
TEST(HotkeyManagerTest, AWaylandSessionRefusesGlobalGrabs) {
  struct Case {
    const char* wayland_display;  // null: unset
    const char* session_type;
    bool refused;
  };
  const Case cases[] = {
      {"wayland-0", nullptr, true},
      {"wayland-0", "x11", true},
      {nullptr, "wayland", true},
      {"", "x11", false},
      {nullptr, nullptr, false},
  };
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  };
  const auto display = saved("DISPLAY");
  const auto wayland = saved("WAYLAND_DISPLAY");
  const auto type = saved("XDG_SESSION_TYPE");
  // No X display: the X11 manager's own answer tells the two apart.
  ::unsetenv("DISPLAY");
  for (const Case& c : cases) {
    restore("WAYLAND_DISPLAY", c.wayland_display ? std::optional<std::string>(c.wayland_display) : std::nullopt);
    restore("XDG_SESSION_TYPE", c.session_type ? std::optional<std::string>(c.session_type) : std::nullopt);
    const std::string what = std::string(c.wayland_display ? c.wayland_display : "-") + " " +
                             (c.session_type ? c.session_type : "-");
    EXPECT_EQ(wayland_session(), c.refused) << what;
    auto manager = create_session_hotkey_manager(nullptr, nullptr);
    ASSERT_FALSE(manager) << what;
    EXPECT_EQ(manager.error().message(), c.refused ? std::string(kWaylandShortcutsText)
                                                   : std::string("Native shortcut manager unavailable"))
        << what;
    EXPECT_EQ(manager.error().is(ErrorKind::refused), c.refused) << what;
  }
  restore("DISPLAY", display);
  restore("WAYLAND_DISPLAY", wayland);
  restore("XDG_SESSION_TYPE", type);
}

}  // namespace
}  // namespace vurn::platform
