#include "platform/hotkeys/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "platform/session/display_loss.h"

namespace vurn::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

unsigned modifier_named(std::string_view part) {
  const std::string name = lower(part);
  if (name == "control" || name == "ctrl") return kHotkeyControl;
  if (name == "alt" || name == "option") return kHotkeyAlt;
  if (name == "shift") return kHotkeyShift;
  if (name == "super" || name == "meta" || name == "command" || name == "cmd") return kHotkeySuper;
  return 0;
}

bool is_modifier_key(unsigned long keysym) {
  return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock;
}

unsigned long keysym_named(std::string_view part) {
  if (part.size() == 1 && std::isalpha(static_cast<unsigned char>(part[0]))) {
    return XK_a + static_cast<unsigned long>(std::tolower(static_cast<unsigned char>(part[0])) - 'a');
  }
  const std::string name(part);
  KeySym sym = XStringToKeysym(name.c_str());
  // "Space", "Page_up": X names some keys in lower case only.
  if (sym == NoSymbol) sym = XStringToKeysym(lower(part).c_str());
  return sym == NoSymbol ? 0 : sym;
}

// Xlib reports protocol errors to one process-wide handler; a grab installs
// its own for the length of one XSync.
std::mutex g_error_lock;
int g_last_error = 0;

int record_error(Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  return 0;
}

class ScopedErrorTrap {
 public:
  ScopedErrorTrap() : held_(g_error_lock) {
    g_last_error = 0;
    previous_ = XSetErrorHandler(&record_error);
  }
  ~ScopedErrorTrap() { XSetErrorHandler(previous_); }
  int sync(Display* display) {
    XSync(display, False);
    return g_last_error;
  }

 private:
  std::lock_guard<std::mutex> held_;
  XErrorHandler previous_;
};

// Connections whose server went away, kept open for the life of the
// process (see report_display_loss).
std::mutex g_lost_lock;
std::vector<Display*>* const g_lost_connections = new std::vector<Display*>();

constexpr std::string_view kManagerUnavailable = "Native shortcut manager unavailable";
constexpr std::string_view kGrabUnavailable = "Global shortcut unavailable";
constexpr std::string_view kLogTarget = "vurn_desktop_lib::platform::session";
// How often a lost display is tried again: a failed connection costs
// nothing at the server, which is gone.
constexpr guint kReturnProbeMs = 2000;

void drop_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

class X11HotkeyManager final : public HotkeyManager {
 public:
  // Without `display` (it has not answered yet) the manager starts as if
  // its display had gone: unavailable, and tried again until it answers.
  X11HotkeyManager(std::string name, Display* display, GMainContext* context, HotkeyEventSink sink,
                   HotkeyAvailabilitySink availability)
      : name_(std::move(name)), context_(context), sink_(std::move(sink)), availability_(std::move(availability)) {
    if (display != nullptr) {
      attach(display);
      return;
    }
    lost_ = true;
    log(LogLevel::warn, kLogTarget, "GLOBAL_SHORTCUTS_DISPLAY_WAITING");
    notice_loss();
  }

  ~X11HotkeyManager() override {
    closing_ = true;
    drop_source(idle_);
    drop_source(loss_notice_);
    drop_source(probe_);
    drop_source(source_);
    // A lost connection took its grabs with it and stays open (see
    // report_display_loss); the loss may also be met here.
    for (const auto& [key, hotkey] : grabs_) {
      if (lost_) break;
      ungrab(key.first, key.second);
    }
    release_connection();
  }

  Result<void> register_hotkey(const Hotkey& hotkey) override {
    if (lost_) return fail(Error::stopped(std::string(kManagerUnavailable)));
    const KeyCode code = XKeysymToKeycode(display_, hotkey.keysym);
    if (code == 0) return fail(std::string(kInvalidShortcutText));
    const unsigned mask = x_mask(hotkey.modifiers);
    if (grabs_.contains({code, mask})) return fail(std::string(kGrabUnavailable));
    int error = 0;
    {
      ScopedErrorTrap trap;
      for (unsigned locks : lock_mixes()) {
        XGrabKey(display_, code, mask | locks, root_, True, GrabModeAsync, GrabModeAsync);
      }
      error = trap.sync(display_);
    }
    if (lost_) return fail(Error::stopped(std::string(kManagerUnavailable)));
    if (error != 0) {
      ungrab(code, mask);
      return fail(std::string(kGrabUnavailable));
    }
    grabs_[{code, mask}] = hotkey;
    drain_later();
    return {};
  }

  Result<void> unregister_hotkey(const Hotkey& hotkey) override {
    if (lost_) {
      // The grab ended with the connection; it is not taken again on a
      // display's return.
      std::erase_if(grabs_, [&](const auto& grab) { return grab.second.id == hotkey.id; });
      return {};
    }
    const KeyCode code = XKeysymToKeycode(display_, hotkey.keysym);
    const unsigned mask = x_mask(hotkey.modifiers);
    auto found = grabs_.find({code, mask});
    if (found == grabs_.end()) return fail("Global shortcut is not registered");
    grabs_.erase(found);
    ungrab(code, mask);
    drain_later();
    return {};
  }

 private:
  // Takes `display` as the connection and reads it.
  void attach(Display* display) {
    display_ = display;
    root_ = DefaultRootWindow(display);
    lost_ = false;
    pressed_.clear();
    report_display_loss(display_, &on_lost, this);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    num_lock_ = num_lock_mask();
    source_ = g_unix_fd_source_new(ConnectionNumber(display_), G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(&on_readable), this, nullptr);
    g_source_attach(source_, context_);
  }

  void release_connection() {
    if (display_ == nullptr) return;
    if (!lost_) {
      XCloseDisplay(display_);
      return;
    }
    std::lock_guard held(g_lost_lock);
    g_lost_connections->push_back(display_);
  }

  static unsigned x_mask(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & kHotkeyControl) mask |= ControlMask;
    if (modifiers & kHotkeyAlt) mask |= Mod1Mask;
    if (modifiers & kHotkeyShift) mask |= ShiftMask;
    if (modifiers & kHotkeySuper) mask |= Mod4Mask;
    return mask;
  }

  std::array<unsigned, 4> lock_mixes() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_, num_lock_ | static_cast<unsigned>(LockMask)};
  }

  unsigned num_lock_mask() const {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return Mod2Mask;
    const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
      }
    }
    XFreeModifiermap(map);
    return mask == 0 ? Mod2Mask : mask;
  }

  void ungrab(KeyCode code, unsigned mask) {
    ScopedErrorTrap trap;
    for (unsigned locks : lock_mixes()) XUngrabKey(display_, code, mask | locks, root_);
    (void)trap.sync(display_);
  }

  // XSync reads pending events into Xlib's queue, where the descriptor's
  // source no longer sees them.
  void drain_later() {
    if (lost_ || XEventsQueued(display_, QueuedAlready) == 0 || idle_ != nullptr) return;
    idle_ = g_idle_source_new();
    g_source_set_callback(idle_, &on_idle, this, nullptr);
    g_source_attach(idle_, context_);
  }

  static gboolean on_idle(gpointer self) {
    auto* manager = static_cast<X11HotkeyManager*>(self);
    g_source_unref(manager->idle_);
    manager->idle_ = nullptr;
    manager->drain();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(int, GIOCondition, gpointer self) {
    auto* manager = static_cast<X11HotkeyManager*>(self);
    manager->drain();
    // The descriptor of a lost connection stays readable: no more reading.
    return manager->lost_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  // In place of Xlib's exit, inside the call that met the loss: only noted,
  // and told from the context once that call has returned.
  static void on_lost(Display* display, void* self) {
    auto* manager = static_cast<X11HotkeyManager*>(self);
    if (manager->lost_ || display != manager->display_) return;
    manager->lost_ = true;
    manager->pressed_.clear();
    log(LogLevel::warn, kLogTarget, "GLOBAL_SHORTCUTS_DISPLAY_LOST");
    if (manager->closing_) return;
    manager->notice_loss();
  }

  // The loss is told from the context, and the display tried again.
  void notice_loss() {
    if (loss_notice_ != nullptr) return;
    loss_notice_ = g_idle_source_new();
    g_source_set_callback(loss_notice_, &on_loss_notice, this, nullptr);
    g_source_attach(loss_notice_, context_);
  }

  static gboolean on_loss_notice(gpointer self) {
    auto* manager = static_cast<X11HotkeyManager*>(self);
    g_source_unref(manager->loss_notice_);
    manager->loss_notice_ = nullptr;
    if (manager->probe_ == nullptr) {
      manager->probe_ = g_timeout_source_new(kReturnProbeMs);
      g_source_set_callback(manager->probe_, &on_probe, manager, nullptr);
      g_source_attach(manager->probe_, manager->context_);
    }
    manager->tell(fail(Error::stopped(std::string(kManagerUnavailable))));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_probe(gpointer self) {
    auto* manager = static_cast<X11HotkeyManager*>(self);
    Display* next = XOpenDisplay(manager->name_.c_str());
    if (next == nullptr) return G_SOURCE_CONTINUE;
    g_source_unref(manager->probe_);
    manager->probe_ = nullptr;
    manager->grab_again_on(next);
    return G_SOURCE_REMOVE;
  }

  // A server answers on the display again: its connection replaces the lost
  // one, and every combination still registered is grabbed there. One that
  // another client took meanwhile stays registered, without events, until
  // it is released.
  void grab_again_on(Display* next) {
    drop_source(source_);
    release_connection();
    const auto wanted = std::move(grabs_);
    grabs_.clear();
    attach(next);
    std::size_t missing = 0;
    for (const auto& [old_key, hotkey] : wanted) {
      if (!lost_ && register_hotkey(hotkey)) continue;
      // Gone again: the loss is told, the display tried anew, and the whole
      // list wanted there.
      if (lost_) break;
      ++missing;
      const KeyCode code = XKeysymToKeycode(display_, hotkey.keysym);
      if (code != 0) grabs_.emplace(std::make_pair(code, x_mask(hotkey.modifiers)), hotkey);
    }
    if (lost_) {
      grabs_ = wanted;
      return;
    }
    log(LogLevel::info, kLogTarget,
        "GLOBAL_SHORTCUTS_DISPLAY_RETURNED; grabs=" + std::to_string(wanted.size() - missing) +
            " missing=" + std::to_string(missing));
    tell(missing == 0 ? Result<void>{} : fail(std::string(kGrabUnavailable)));
  }

  void tell(const Result<void>& availability) {
    if (availability_) availability_(availability);
  }

  void drain() {
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const auto code = static_cast<KeyCode>(event.xkey.keycode);
      if (event.type == KeyRelease) {
        // The modifiers may be let go first: the release belongs to the press.
        auto pressed = pressed_.find(code);
        if (pressed == pressed_.end()) continue;
        const std::uint32_t id = pressed->second;
        pressed_.erase(pressed);
        if (sink_) sink_(id, false);
        continue;
      }
      const unsigned mask = event.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
      auto found = grabs_.find({code, mask});
      if (found == grabs_.end()) continue;
      pressed_[code] = found->second.id;
      if (sink_) sink_(found->second.id, true);
    }
  }

  const std::string name_;  // the display, tried again by that name once lost
  GMainContext* const context_;
  Display* display_ = nullptr;
  Window root_ = 0;
  HotkeyEventSink sink_;
  HotkeyAvailabilitySink availability_;
  unsigned num_lock_ = Mod2Mask;
  GSource* source_ = nullptr;
  GSource* idle_ = nullptr;
  GSource* loss_notice_ = nullptr;
  GSource* probe_ = nullptr;  // tries the lost display again
  std::map<std::pair<KeyCode, unsigned>, Hotkey> grabs_;
  std::map<KeyCode, std::uint32_t> pressed_;  // keys down, by the id they were pressed for
  bool lost_ = false;                          // the X server went away: no more X calls
  bool closing_ = false;
};

}  // namespace

std::uint32_t hotkey_id(unsigned modifiers, unsigned long keysym) {
  // Keysyms fit in 29 bits (Unicode keysyms end at 0x0110ffff).
  return static_cast<std::uint32_t>(((modifiers & 0xfu) << 28) | (keysym & 0x0fffffffu));
}

Result<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hotkey;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part.empty()) return fail(std::string(kInvalidShortcutText));
    if (const unsigned modifier = modifier_named(part); modifier != 0) {
      hotkey.modifiers |= modifier;
    } else {
      const unsigned long keysym = keysym_named(part);
      if (have_key || keysym == 0 || is_modifier_key(keysym)) return fail(std::string(kInvalidShortcutText));
      hotkey.keysym = keysym;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail(std::string(kInvalidShortcutText));
  hotkey.id = hotkey_id(hotkey.modifiers, hotkey.keysym);
  return hotkey;
}

Result<std::unique_ptr<HotkeyManager>> create_x11_hotkey_manager(GMainContext* context, HotkeyEventSink sink,
                                                                 HotkeyAvailabilitySink availability) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail(std::string(kManagerUnavailable));
  // Null when the server does not answer yet: the manager waits for it.
  Display* display = XOpenDisplay(name);
  return std::unique_ptr<HotkeyManager>(
      std::make_unique<X11HotkeyManager>(name, display, context, std::move(sink), std::move(availability)));
}

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland != nullptr && *wayland != '\0') || (type != nullptr && std::string_view(type) == "wayland");
}

Result<std::unique_ptr<HotkeyManager>> create_session_hotkey_manager(GMainContext* context, HotkeyEventSink sink,
                                                                     HotkeyAvailabilitySink availability) {
  if (wayland_session()) return fail(Error::refused(std::string(kWaylandShortcutsText)));
  return create_x11_hotkey_manager(context, std::move(sink), std::move(availability));
}

}  // namespace vurn::platform
