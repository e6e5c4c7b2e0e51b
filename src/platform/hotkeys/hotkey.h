#pragma once
// A global key combination: a modifier set and one key (an X keysym), with
// the id derived from both, so the same combination always has the same id.
// HotkeyManager registers combinations for the whole desktop and reports
// their presses and releases by id; it lives on the thread whose GLib
// context it was created on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "domain/error.h"

typedef struct _GMainContext GMainContext;

namespace vurn::platform {

enum HotkeyModifier : unsigned {
  kHotkeyControl = 1,
  kHotkeyAlt = 2,
  kHotkeyShift = 4,
  kHotkeySuper = 8,
};

struct Hotkey {
  unsigned modifiers = 0;
  unsigned long keysym = 0;
  std::uint32_t id = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

inline constexpr std::string_view kInvalidShortcutText = "Invalid global shortcut";

std::uint32_t hotkey_id(unsigned modifiers, unsigned long keysym);

// "Control+Alt+Shift+M": Control/Ctrl, Alt/Option, Shift and
// Super/Meta/Command/Cmd (any letter case) plus one key by its X keysym
// name; a single letter stands for itself in either case. Anything else is
// "Invalid global shortcut".
Result<Hotkey> parse_hotkey(std::string_view text);

class HotkeyManager {
 public:
  virtual ~HotkeyManager() = default;
  // Fails when another client holds the combination (or it has no key here).
  virtual Result<void> register_hotkey(const Hotkey& hotkey) = 0;
  virtual Result<void> unregister_hotkey(const Hotkey& hotkey) = 0;
};

// id, pressed (false: released).
using HotkeyEventSink = std::function<void(std::uint32_t, bool)>;

// Key grabs on the root window of $DISPLAY over a connection of its own,
// read by a source on `context`. "Native shortcut manager unavailable"
// without a display, and for every registration once the X server has gone
// away (its grabs went with it; releasing one then succeeds).
Result<std::unique_ptr<HotkeyManager>> create_x11_hotkey_manager(GMainContext* context, HotkeyEventSink sink);

}  // namespace vurn::platform
