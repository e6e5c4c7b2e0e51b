#pragma once
// ShortcutSettings: the global hot keys of five actions and their master
// switch. A binding is a key-combination text kept as given ("Control+Alt+
// Shift+O"); an unset binding gives the action no hot key. Plain value.

#include <array>
#include <optional>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

// The initialisers are the values of keys a read record leaves out: enabled,
// no bindings. New settings get defaults().
struct ShortcutSettings {
  bool enabled = true;
  std::optional<std::string> check_and_speak;
  std::optional<std::string> toggle_mute;
  std::optional<std::string> toggle_pause;
  std::optional<std::string> skip_current;
  std::optional<std::string> replay_last;

  // Enabled, each action bound to "Control+Alt+Shift+" and its key.
  static ShortcutSettings defaults();

  // The five bindings in field order.
  std::array<const std::optional<std::string>*, 5> bindings() const {
    return {&check_and_speak, &toggle_mute, &toggle_pause, &skip_current, &replay_last};
  }

  friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;
};

inline ShortcutSettings ShortcutSettings::defaults() {
  return {true, "Control+Alt+Shift+O", "Control+Alt+Shift+M", "Control+Alt+Shift+P",
          "Control+Alt+Shift+Right", "Control+Alt+Shift+Left"};
}

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::ShortcutSettings> : RecordDefaults {
  using T = vurn::domain::model::ShortcutSettings;
  static constexpr std::string_view name = "ShortcutSettings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("check_and_speak", &T::check_and_speak),
      field("toggle_mute", &T::toggle_mute),
      field("toggle_pause", &T::toggle_pause),
      field("skip_current", &T::skip_current),
      field("replay_last", &T::replay_last),
  };
};
