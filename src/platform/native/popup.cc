#include "platform/native/popup.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/native/caption_window.h"
#include "platform/native/code_alert_window.h"
#include "platform/native/popup_kit.h"
#include "platform/native/session.h"
#include "platform/thread_name.h"

namespace vurn::platform::native {
namespace {

using namespace popup;

// Written once by the popup thread before it reports ready.
std::atomic<GtkWidget*> g_caption_window{nullptr};
std::atomic<GtkWidget*> g_body{nullptr};
std::atomic<GtkWidget*> g_picker{nullptr};
std::atomic<GtkWidget*> g_alert_window{nullptr};

std::once_flag g_start_once;
std::mutex g_start_lock;
std::condition_variable g_start_condition;
bool g_ready = false;

void report_ready() {
  std::lock_guard held(g_start_lock);
  g_ready = true;
  g_start_condition.notify_all();
}

void popup_thread_main() {
  set_current_thread_name("vurn-popup");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    report_ready();  // no display: no window, and every show answers 0
    return;
  }
  // GDK ends the process when the X connection is lost; the service goes
  // on without popups instead.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler([](Display*) -> int { return 0; });
    XSetIOErrorExitHandler(
        GDK_DISPLAY_XDISPLAY(display), [](Display*, void*) { gtk_main_quit(); }, nullptr);
  }
  const CaptionWidgets caption = create_caption_window();
  g_caption_window.store(caption.window);
  g_body.store(caption.body);
  g_picker.store(caption.picker);
  g_alert_window.store(create_code_alert_window());
  report_ready();
  gtk_main();
  // The display is gone: no window exists any more, and every show answers 0.
  g_caption_window.store(nullptr);
  g_body.store(nullptr);
  g_picker.store(nullptr);
  g_alert_window.store(nullptr);
}

void popup_thread_ensure() {
  std::call_once(g_start_once, [] {
    try {
      std::thread(&popup_thread_main).detach();
    } catch (...) {
      report_ready();
    }
  });
  std::unique_lock held(g_start_lock);
  g_start_condition.wait_for(held, std::chrono::seconds(2), [] { return g_ready; });
}

}  // namespace

void prepare_display_threads() {
  XInitThreads();
  // Without a session bus GTK's accessibility bridge would launch one, with
  // daemons that outlive the service; a desktop with a bus keeps the bridge.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) ::setenv("NO_AT_BRIDGE", "1", 0);
  // The popups draw with cairo alone. GL's display hooks would block the
  // process's exit after a lost X connection.
  ::setenv("GDK_GL", "disable", 0);
}

}  // namespace vurn::platform::native

using namespace vurn::platform::native;
using namespace vurn::platform::native::popup;

extern "C" {

std::int32_t vurn_win_caption_show(const char* key, const char* title, const char* text, std::int32_t auto_dismiss,
                                   const char* subtitle, std::int32_t reminder, std::uint64_t auto_dismiss_ms) {
  if (key == nullptr || text == nullptr || *text == '\0' || vurn_win_session_unavailable()) return 0;
  popup_thread_ensure();
  if (g_caption_window.load() == nullptr || g_body.load() == nullptr || g_picker.load() == nullptr) return 0;
  {
    std::lock_guard held(shared().lock);
    shared().pending = CaptionRequest{popup_text(key),      popup_text(title), popup_text(text), popup_text(subtitle),
                                      auto_dismiss != 0,    reminder != 0,     auto_dismiss_ms};
  }
  post(&caption_hud_present);
  return 1;
}

void vurn_win_caption_hide() {
  if (g_caption_window.load() == nullptr) return;
  post(&caption_dismiss);
}

void vurn_win_caption_finish(const char* key) {
  if (key == nullptr || g_caption_window.load() == nullptr) return;
  std::lock_guard held(shared().lock);
  shared().finish_key = popup_text(key);
  post(&caption_finish_posted);
}

void vurn_win_popup_set_callback(vurn_win_popup_callback callback) { g_callback.store(callback); }

void vurn_win_popup_set_strings(const char* s0, const char* s1, const char* s2, const char* s3, const char* s4,
                                const char* s5, const char* s6, const char* s7, const char* s8, const char* s9,
                                const char* s10) {
  {
    std::lock_guard held(shared().lock);
    shared().texts.replace({s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10});
  }
  if (g_caption_window.load() != nullptr) {
    post(&caption_refresh_texts);
  }
  if (g_alert_window.load() != nullptr) {
    post(&code_alert_refresh_texts);
  }
}

std::int32_t vurn_win_code_alert_show(const char* id, const char* source, const char* description, const char* code,
                                      std::int64_t expires_at_ms) {
  if (id == nullptr || code == nullptr || *code == '\0' || vurn_win_session_unavailable()) return 0;
  popup_thread_ensure();
  if (g_alert_window.load() == nullptr) return 0;
  {
    CodeAlertEntry entry{std::string(id), popup_text(source), popup_text(description), popup_text(code),
                         expires_at_ms};
    std::lock_guard held(shared().lock);
    shared().alerts.push(std::move(entry));
    wipe(entry);
  }
  post(&code_alert_show_next);
  return 1;
}

void vurn_win_code_alert_hide() {
  if (g_alert_window.load() == nullptr) return;
  post(&code_alert_hide);
}

bool vurn_win_set_sms_code_copy(std::int32_t enabled) { return g_sms_allowed.exchange(enabled != 0); }

}  // extern "C"
