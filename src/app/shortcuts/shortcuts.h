#pragma once
// The global shortcuts of the service: the bindings derived from the
// shortcut settings, and the manager slot that registers them on the UI
// thread and turns hotkey events into actions. A ShortcutSlot belongs to
// the UI thread and is touched only there; the free functions use the
// process's one slot.
//
//   auto bindings = validate_shortcuts(settings.shortcuts);      // any thread
//   create_shortcut_manager(session_hotkey_factory(context), on_action);  // UI thread
//   apply_shortcuts(*bindings);
//   drop_shortcut_manager();                                       // at exit

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/settings_shortcuts.h"
#include "platform/hotkeys/hotkey.h"

namespace vurn::app::shortcuts {

// The slot's refusals, fixed texts that the service log may quote.
inline constexpr std::string_view kManagerNotReadyText = "Native shortcut manager is not ready";
inline constexpr std::string_view kManagerUnavailableText = "Native shortcut manager unavailable";
inline constexpr std::string_view kRestoreFailedText =
    "Shortcut update failed; previous bindings were restored where possible";

// Numbered in the order of the settings fields.
enum ShortcutAction : std::uint8_t {
  kCheckAndSpeak = 0,
  kToggleMute = 1,
  kTogglePause = 2,
  kSkipCurrent = 3,
  kReplayLast = 4,
  kNoAction = 255,
};

struct HotkeyBinding {
  platform::Hotkey hotkey;
  std::uint8_t action = kNoAction;
  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

using Bindings = std::vector<HotkeyBinding>;

// Empty when disabled; otherwise one binding per set action, in field order.
// "Invalid global shortcut", "A global shortcut requires Control, Command or
// Alt" or "Global shortcuts must be distinct" for the first bad one.
Result<Bindings> validate_shortcuts(const domain::model::ShortcutSettings& shortcuts);

using HotkeyManagerFactory = std::function<Result<std::unique_ptr<platform::HotkeyManager>>(
    platform::HotkeyEventSink, platform::HotkeyAvailabilitySink)>;

class ShortcutSlot {
 public:
  // `on_action` gets each pressed binding's action (never 255);
  // `on_availability` hears when the manager's grabs go out of force (their
  // display went away) and come back.
  ShortcutSlot(HotkeyManagerFactory factory, std::function<void(std::uint8_t)> on_action,
               platform::HotkeyAvailabilitySink on_availability = nullptr);

  // "Native shortcut manager unavailable", or the factory's refusal (kind
  // refused: a session without global grabs) as it is.
  Result<void> create_shortcut_manager();
  // The previous list on success; a conflict code, and the old list still
  // registered, when a new combination cannot be taken. Refused ("Native
  // shortcut manager unavailable") while the manager's display is gone, so
  // that no list is taken for applied that is not in force.
  Result<Bindings> apply_shortcuts(const Bindings& next);
  // apply_shortcuts; refused because no display answers yet, `next` is
  // applied once one does, and `on_availability` hears that outcome in
  // place of the display's return.
  Result<Bindings> take_up_shortcuts(const Bindings& next);
  std::uint8_t shortcut_action_for(std::uint32_t id, bool pressed);
  void drop_shortcut_manager();

  bool has_manager() const { return manager_ != nullptr; }
  const Bindings& bindings() const { return bindings_; }

 private:
  HotkeyManagerFactory factory_;
  std::function<void(std::uint8_t)> on_action_;
  platform::HotkeyAvailabilitySink on_availability_;
  std::unique_ptr<platform::HotkeyManager> manager_;
  Bindings bindings_;
  std::optional<Bindings> pending_;  // for the display's first answer
  std::set<std::uint32_t> held_;
  bool display_gone_ = false;  // told by the manager: no grab is in force
};

// The session's hotkey manager (X key grabs, none on Wayland), read on `context`.
HotkeyManagerFactory session_hotkey_factory(GMainContext* context);

// The process's slot; `on_action` is the hotkey event handler. UI thread only.
Result<void> create_shortcut_manager(HotkeyManagerFactory factory, std::function<void(std::uint8_t)> on_action,
                                     platform::HotkeyAvailabilitySink on_availability = nullptr);
Result<Bindings> apply_shortcuts(const Bindings& next);
Result<Bindings> take_up_shortcuts(const Bindings& next);
std::uint8_t shortcut_action_for(std::uint32_t id, bool pressed);
void drop_shortcut_manager();

}  // namespace vurn::app::shortcuts
