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
  // Fails when another client holds the combination (or it has no key here),
  // and with kind stopped when the manager's display went away.
  virtual Result<void> register_hotkey(const Hotkey& hotkey) = 0;
  virtual Result<void> unregister_hotkey(const Hotkey& hotkey) = 0;
};

// id, pressed (false: released).
using HotkeyEventSink = std::function<void(std::uint32_t, bool)>;
// Whether the registered combinations are in force: an error with its text
// when their display went away (kind stopped, "Native shortcut manager
// unavailable") or a combination could not be taken again on its return
// ("Global shortcut unavailable").
using HotkeyAvailabilitySink = std::function<void(const Result<void>&)>;

// Key grabs on the root window of $DISPLAY over a connection of its own,
// read by a source on `context`. "Native shortcut manager unavailable"
// without $DISPLAY, and for every registration while no X server answers
// there: one that has not answered yet, or one that went away (its grabs
// went with it; releasing one then succeeds). Meanwhile the display is tried
// every few seconds; once a server answers there, every registered
// combination is grabbed. `availability` hears, on `context`, that the
// display is missing and that it answers.
Result<std::unique_ptr<HotkeyManager>> create_x11_hotkey_manager(GMainContext* context, HotkeyEventSink sink,
                                                                 HotkeyAvailabilitySink availability = nullptr);

// X key grabs on Xwayland see keys only while an X window has the focus.
inline constexpr std::string_view kWaylandShortcutsText =
    "Global shortcuts are unavailable on a Wayland session; bind the actions to vurn commands in the desktop's "
    "keyboard settings";

// A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland".
bool wayland_session();

// The session's manager: kWaylandShortcutsText (kind refused) on a Wayland
// session, else the X11 manager.
Result<std::unique_ptr<HotkeyManager>> create_session_hotkey_manager(GMainContext* context, HotkeyEventSink sink,
                                                                     HotkeyAvailabilitySink availability = nullptr);

}  // namespace vurn::platform
