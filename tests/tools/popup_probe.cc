// Shows the popups from a process of its own, for the demonstrations:
//
//   vurn_popup_probe alert CODE VALID_MS HOLD_MS    # an alert valid VALID_MS from now
//   vurn_popup_probe caption TEXT AUTO_MS HOLD_MS   # a caption that auto-dismisses
//
// It starts the session observer first (the popups show only in an active,
// unlocked session), prints "SHOWN 1" or "SHOWN 0", then every action the
// caption reports as "ACTION <action> <key>", and stays HOLD_MS so that the
// clipboard copy is served.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock/wall_clock.h"
#include "platform/native/popup.h"
#include "platform/native/session.h"
#include "platform/session/session_observer.h"

namespace {

void print_action(const char* action, const char* key) {
  std::printf("ACTION %s %s\n", action, key);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vurn::platform::native::prepare_display_threads();
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s alert|caption TEXT MS HOLD_MS\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const long long ms = std::atoll(argv[3]);
  const long long hold = std::atoll(argv[4]);
  vurn_win_session_observer_start();
  vurn::platform::native::session_observer().wait_started(5000);
  int shown = 0;
  if (kind == "alert") {
    shown = vurn_win_code_alert_show("mail:probe", "邮件", "登录验证", argv[2], vurn::platform::unix_now_ms() + ms);
  } else if (kind == "caption") {
    vurn_win_popup_set_callback(&print_action);
    shown = vurn_win_caption_show("probe", "VURN", argv[2], 1, nullptr, 0, static_cast<std::uint64_t>(ms));
  } else {
    return 2;
  }
  std::printf("SHOWN %d\n", shown);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  std::_Exit(shown == 1 ? 0 : 1);
}
