#include "platform/popups/popups_module.h"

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

#include "platform/popups/caption_window.h"
#include "platform/popups/code_alert_window.h"
#include "platform/popups/popup_kit.h"
#include "platform/native/session.h"
#include "platform/process/thread_name.h"
#include "platform/session/display_loss.h"

namespace vurn::platform::native {
namespace {

using namespace popup;

// Written by the popup thread before it reports ready; cleared when its
// display goes.
std::atomic<GtkWidget*> g_caption_window{nullptr};
std::atomic<GtkWidget*> g_body{nullptr};
std::atomic<GtkWidget*> g_picker{nullptr};
std::atomic<GtkWidget*> g_alert_window{nullptr};

// Under g_start_lock: whether a popup thread runs (or is starting), and
// whether it has reported its windows, or that it has none.
std::mutex g_start_lock;
std::condition_variable g_start_condition;
bool g_running = false;
bool g_ready = false;

void report_ready() {
  std::lock_guard held(g_start_lock);
  g_ready = true;
  g_start_condition.notify_all();
}

// The thread is done with GTK: the next show starts another, on the display
// the environment names then.
void report_ended() {
  std::lock_guard held(g_start_lock);
  g_ready = true;
  g_running = false;
  g_start_condition.notify_all();
}

// The display this run's windows go on: GTK's own, opened as GTK starts;
// after one that went away (it stays GTK's default, never closed), a new
// connection made the default. Null when none opens.
GdkDisplay* open_display() {
  static bool gtk_started = false;  // touched by one popup thread at a time
  if (gtk_started && gdk_display_get_default() != nullptr) {
    GdkDisplay* display = gdk_display_open(nullptr);
    if (display != nullptr) gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
    return display;
  }
  if (!gtk_started) gdk_set_allowed_backends("x11");
  gtk_started = true;
  return gtk_init_check(nullptr, nullptr) ? gdk_display_get_default() : nullptr;
}

void popup_thread_main() {
  set_current_thread_name("vurn-popup");
  GdkDisplay* display = open_display();
  // GDK's handler of a lost X connection, installed even when the display
  // did not open, ends the process; the service goes on without popups.
  keep_process_on_display_loss();
  if (display == nullptr) {
    report_ended();  // no display: no window, and this show answers 0
    return;
  }
  if (GDK_IS_X11_DISPLAY(display)) {
    report_display_loss(GDK_DISPLAY_XDISPLAY(display), [](Display*, void*) { gtk_main_quit(); }, nullptr);
  }
  const CaptionWidgets caption = create_caption_window();
  g_caption_window.store(caption.window);
  g_body.store(caption.body);
  g_picker.store(caption.picker);
  g_alert_window.store(create_code_alert_window());
  report_ready();
  gtk_main();
  // The display is gone with its windows: shows answer 0 until the next
  // thread has windows on another, whose loop must not wake for this one.
  if (GDK_IS_X11_DISPLAY(display)) quiet_lost_connection(GDK_DISPLAY_XDISPLAY(display));
  g_caption_window.store(nullptr);
  g_body.store(nullptr);
  g_picker.store(nullptr);
  g_alert_window.store(nullptr);
  retire_caption_window();
  retire_code_alert_window();
  report_ended();
}

void popup_thread_ensure() {
  std::unique_lock held(g_start_lock);
  if (!g_running) {
    g_running = true;
    g_ready = false;
    try {
      std::thread(&popup_thread_main).detach();
    } catch (...) {
      g_running = false;
      return;
    }
  }
  g_start_condition.wait_for(held, std::chrono::seconds(2), [] { return g_ready; });
}

}  // namespace

}  // namespace vurn::platform::native

namespace {

std::atomic<bool (*)()> g_session_unavailable{nullptr};

}  // namespace

// The module's own name for the host's session state: the popup code asks it.
extern "C" bool vurn_win_session_unavailable() {
  bool (*unavailable)() = g_session_unavailable.load();
  return unavailable != nullptr && unavailable();
}

using namespace vurn::platform::native;
using namespace vurn::platform::native::popup;

extern "C" {

void vurn_popups_attach(bool (*session_unavailable)()) { g_session_unavailable = session_unavailable; }

std::int32_t vurn_popups_caption_show(const char* key, const char* title, const char* text, std::int32_t auto_dismiss,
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

void vurn_popups_caption_hide() {
  if (g_caption_window.load() == nullptr) return;
  post(&caption_dismiss);
}

void vurn_popups_caption_finish(const char* key) {
  if (key == nullptr || g_caption_window.load() == nullptr) return;
  std::lock_guard held(shared().lock);
  shared().finish_key = popup_text(key);
  post(&caption_finish_posted);
}

void vurn_popups_set_callback(vurn_win_popup_callback callback) { g_callback.store(callback); }

void vurn_popups_set_strings(const char* const* t) {
  {
    std::lock_guard held(shared().lock);
    shared().texts.replace({t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10]});
  }
  if (g_caption_window.load() != nullptr) {
    post(&caption_refresh_texts);
  }
  if (g_alert_window.load() != nullptr) {
    post(&code_alert_refresh_texts);
  }
}

std::int32_t vurn_popups_code_alert_show(const char* id, const char* source, const char* description, const char* code,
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

void vurn_popups_code_alert_hide() {
  if (g_alert_window.load() == nullptr) return;
  post(&code_alert_hide);
}

bool vurn_popups_set_sms_code_copy(std::int32_t enabled) { return g_sms_allowed.exchange(enabled != 0); }

}  // extern "C"
