#include "app/shortcuts/shortcuts.h"
#include "platform/log/discarded_result.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::app::shortcuts {
namespace {

constexpr std::array<std::string_view, 5> kConflictCodes = {
    "shortcut_conflict_check_and_speak", "shortcut_conflict_toggle_mute", "shortcut_conflict_toggle_pause",
    "shortcut_conflict_skip_current", "shortcut_conflict_replay_last",
};

constexpr std::string_view kNotReady = kManagerNotReadyText;
constexpr std::string_view kManagerGone = kManagerUnavailableText;
constexpr std::string_view kRestoreFailed = kRestoreFailedText;

bool contains(const Bindings& list, std::uint32_t id) {
  for (const HotkeyBinding& binding : list) {
    if (binding.hotkey.id == id) return true;
  }
  return false;
}

}  // namespace

Result<Bindings> validate_shortcuts(const domain::model::ShortcutSettings& shortcuts) {
  Bindings accepted;
  if (!shortcuts.enabled) return accepted;
  const auto texts = shortcuts.bindings();
  for (std::size_t action = 0; action < texts.size(); ++action) {
    if (!texts[action]->has_value()) continue;
    auto hotkey = platform::parse_hotkey(**texts[action]);
    if (!hotkey) return std::unexpected(hotkey.error());
    if ((hotkey->modifiers & (platform::kHotkeyControl | platform::kHotkeyAlt | platform::kHotkeySuper)) == 0) {
      return fail("A global shortcut requires Control, Command or Alt");
    }
    if (contains(accepted, hotkey->id)) return fail("Global shortcuts must be distinct");
    accepted.push_back({*hotkey, static_cast<std::uint8_t>(action)});
  }
  return accepted;
}

ShortcutSlot::ShortcutSlot(HotkeyManagerFactory factory, std::function<void(std::uint8_t)> on_action,
                           platform::HotkeyAvailabilitySink on_availability)
    : factory_(std::move(factory)), on_action_(std::move(on_action)), on_availability_(std::move(on_availability)) {}

Result<void> ShortcutSlot::create_shortcut_manager() {
  if (manager_) return {};
  auto created = factory_(
      [this](std::uint32_t id, bool pressed) {
        const std::uint8_t action = shortcut_action_for(id, pressed);
        if (action != kNoAction && on_action_) on_action_(action);
      },
      [this](const Result<void>& availability) {
        // Keys held when the grabs went are released with them.
        held_.clear();
        display_gone_ = !availability && availability.error().is(ErrorKind::stopped);
        if (availability && pending_) {
          // The display answers for the first time: the list the start
          // could not register is taken up now.
          const Bindings wanted = std::move(*pending_);
          pending_.reset();
          if (auto applied = apply_shortcuts(wanted); !applied) {
            if (on_availability_) on_availability_(Result<void>(std::unexpected(applied.error())));
            return;
          }
        }
        if (on_availability_) on_availability_(availability);
      });
  // A session that refuses global grabs says why; any other failure is the
  // manager's absence.
  if (!created && created.error().is(ErrorKind::refused)) return std::unexpected(created.error());
  if (!created || !*created) return fail(std::string(kManagerUnavailableText));
  manager_ = std::move(*created);
  bindings_.clear();
  held_.clear();
  pending_.reset();
  display_gone_ = false;
  return {};
}

Result<Bindings> ShortcutSlot::take_up_shortcuts(const Bindings& next) {
  auto applied = apply_shortcuts(next);
  if (!applied && applied.error().is(ErrorKind::stopped)) pending_ = next;
  return applied;
}

Result<Bindings> ShortcutSlot::apply_shortcuts(const Bindings& next) {
  if (!manager_) return fail(std::string(kNotReady));
  if (display_gone_) return fail(Error::stopped(std::string(kManagerGone)));
  Bindings old = bindings_;
  Bindings registered;
  for (const HotkeyBinding& binding : next) {
    if (contains(old, binding.hotkey.id) || contains(registered, binding.hotkey.id)) continue;
    if (auto taken = manager_->register_hotkey(binding.hotkey); !taken) {
      for (const HotkeyBinding& undo : registered) {
        platform::discard_result("unregister_hotkey", manager_->unregister_hotkey(undo.hotkey));
      }
      // No display answers: nothing holds the combination.
      if (taken.error().is(ErrorKind::stopped)) return fail(Error::stopped(std::string(kManagerGone)));
      return fail(std::string(kConflictCodes[binding.action % kConflictCodes.size()]));
    }
    registered.push_back(binding);
  }
  for (const HotkeyBinding& binding : old) {
    if (contains(next, binding.hotkey.id)) continue;
    if (!manager_->unregister_hotkey(binding.hotkey)) {
      for (const HotkeyBinding& undo : registered) {
        platform::discard_result("unregister_hotkey", manager_->unregister_hotkey(undo.hotkey));
      }
      for (const HotkeyBinding& again : old) {
        platform::discard_result("register_hotkey", manager_->register_hotkey(again.hotkey));
      }
      return fail(std::string(kRestoreFailed));
    }
  }
  bindings_ = next;
  held_.clear();
  return old;
}

std::uint8_t ShortcutSlot::shortcut_action_for(std::uint32_t id, bool pressed) {
  if (!manager_) return kNoAction;
  if (!pressed) {
    held_.erase(id);
    return kNoAction;
  }
  if (!held_.insert(id).second) return kNoAction;
  for (const HotkeyBinding& binding : bindings_) {
    if (binding.hotkey.id == id) return binding.action;
  }
  return kNoAction;
}

void ShortcutSlot::drop_shortcut_manager() {
  manager_.reset();
  bindings_.clear();
  held_.clear();
  pending_.reset();
}

namespace {

std::unique_ptr<ShortcutSlot>& process_slot() {
  static std::unique_ptr<ShortcutSlot> slot;
  return slot;
}

}  // namespace

HotkeyManagerFactory session_hotkey_factory(GMainContext* context) {
  return [context](platform::HotkeyEventSink sink, platform::HotkeyAvailabilitySink availability) {
    return platform::create_session_hotkey_manager(context, std::move(sink), std::move(availability));
  };
}

Result<void> create_shortcut_manager(HotkeyManagerFactory factory, std::function<void(std::uint8_t)> on_action,
                                     platform::HotkeyAvailabilitySink on_availability) {
  auto& slot = process_slot();
  if (slot && slot->has_manager()) return {};
  slot = std::make_unique<ShortcutSlot>(std::move(factory), std::move(on_action), std::move(on_availability));
  return slot->create_shortcut_manager();
}

Result<Bindings> apply_shortcuts(const Bindings& next) {
  auto& slot = process_slot();
  if (!slot) return fail(std::string(kNotReady));
  return slot->apply_shortcuts(next);
}

Result<Bindings> take_up_shortcuts(const Bindings& next) {
  auto& slot = process_slot();
  if (!slot) return fail(std::string(kNotReady));
  return slot->take_up_shortcuts(next);
}

std::uint8_t shortcut_action_for(std::uint32_t id, bool pressed) {
  auto& slot = process_slot();
  return slot ? slot->shortcut_action_for(id, pressed) : static_cast<std::uint8_t>(kNoAction);
}

void drop_shortcut_manager() {
  if (auto& slot = process_slot()) slot->drop_shortcut_manager();
}

}  // namespace vurn::app::shortcuts
