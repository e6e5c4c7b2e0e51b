#include "platform/native/popup.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/modules/popups_loader.h"
#include "platform/native/popup_texts.h"
#include "platform/native/session.h"
#include "platform/session/display_loss.h"

namespace vurn::platform::native {
namespace {

// What the entries were given before the module opened, handed to it then.
struct Settings {
  std::mutex lock;  // also orders the handover before every later setting
  vurn_win_popup_callback callback = nullptr;
  // Per slot, the last value that replaced it (the replacement rule of
  // PopupTexts::replace): handing these over gives what every call gave.
  std::array<std::optional<std::string>, kPopupTextCount> texts;
  bool sms_allowed = true;
  const PopupsModule* module = nullptr;  // set once handed over
};

Settings& settings() {
  static Settings* state = new Settings();  // the popup thread outlives static destruction
  return *state;
}

// Set once the module holds the settings; read without the lock.
std::atomic<const PopupsModule*> g_opened{nullptr};

void hand_over(const PopupsModule& m, const Settings& s) {
  m.attach(&vurn_win_session_unavailable);
  m.set_callback(s.callback);
  m.set_sms_code_copy(s.sms_allowed ? 1 : 0);
  std::array<const char*, kPopupTextCount> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = s.texts[i] ? s.texts[i]->c_str() : nullptr;
  m.set_strings(texts.data());
}

// The module, opened now if it is not yet; null when it cannot be.
const PopupsModule* opened_module() {
  if (const PopupsModule* m = g_opened.load(std::memory_order_acquire)) return m;
  Settings& s = settings();
  std::lock_guard held(s.lock);
  if (s.module == nullptr) {
    const PopupsModule* m = popups_module();
    if (m == nullptr) return nullptr;
    hand_over(*m, s);
    s.module = m;
    g_opened.store(m, std::memory_order_release);
  }
  return s.module;
}

// The module when it is open; no window exists before that.
const PopupsModule* module_if_open() { return g_opened.load(std::memory_order_acquire); }

}  // namespace

void prepare_display_threads() {
  XInitThreads();
  keep_process_on_display_loss();
  // Without a session bus GTK's accessibility bridge would launch one, with
  // daemons that outlive the service; a desktop with a bus keeps the bridge.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) ::setenv("NO_AT_BRIDGE", "1", 0);
  // The popups draw with cairo alone. GL's display hooks would block the
  // process's exit after a lost X connection.
  ::setenv("GDK_GL", "disable", 0);
}

}  // namespace vurn::platform::native

using namespace vurn::platform::native;

extern "C" {

std::int32_t vurn_win_caption_show(const char* key, const char* title, const char* text, std::int32_t auto_dismiss,
                                   const char* subtitle, std::int32_t reminder, std::uint64_t auto_dismiss_ms) {
  if (key == nullptr || text == nullptr || *text == '\0' || vurn_win_session_unavailable()) return 0;
  const auto* m = opened_module();
  return m == nullptr ? 0 : m->caption_show(key, title, text, auto_dismiss, subtitle, reminder, auto_dismiss_ms);
}

void vurn_win_caption_hide() {
  if (const auto* m = module_if_open()) m->caption_hide();
}

void vurn_win_caption_finish(const char* key) {
  if (const auto* m = module_if_open()) m->caption_finish(key);
}

void vurn_win_popup_set_callback(vurn_win_popup_callback callback) {
  Settings& s = settings();
  std::lock_guard held(s.lock);
  s.callback = callback;
  if (s.module != nullptr) s.module->set_callback(callback);
}

void vurn_win_popup_set_strings(const char* s0, const char* s1, const char* s2, const char* s3, const char* s4,
                                const char* s5, const char* s6, const char* s7, const char* s8, const char* s9,
                                const char* s10) {
  const std::array<const char*, kPopupTextCount> given{s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10};
  Settings& s = settings();
  std::lock_guard held(s.lock);
  if (s.module != nullptr) {
    s.module->set_strings(given.data());
    return;
  }
  for (std::size_t slot = 0; slot < given.size(); ++slot) {
    const char* value = given[slot];
    if (value == nullptr || (*value == '\0' && slot != 7 && slot != 8)) continue;
    s.texts[slot] = value;
  }
}

std::int32_t vurn_win_code_alert_show(const char* id, const char* source, const char* description, const char* code,
                                      std::int64_t expires_at_ms) {
  if (id == nullptr || code == nullptr || *code == '\0' || vurn_win_session_unavailable()) return 0;
  const auto* m = opened_module();
  return m == nullptr ? 0 : m->code_alert_show(id, source, description, code, expires_at_ms);
}

void vurn_win_code_alert_hide() {
  if (const auto* m = module_if_open()) m->code_alert_hide();
}

bool vurn_win_set_sms_code_copy(std::int32_t enabled) {
  Settings& s = settings();
  std::lock_guard held(s.lock);
  const bool previous = s.sms_allowed;
  s.sms_allowed = enabled != 0;
  if (s.module != nullptr) s.module->set_sms_code_copy(enabled);
  return previous;
}

}  // extern "C"
