/*
 * Checks how shortcut settings become a list of bindings, and how a slot keeps such a list
 * registered with a hotkey manager. The harness gives the slot a factory that builds a fake
 * manager over a ledger, so what the slot asks of the manager can be read back there. The factory
 * also keeps the two sinks it receives; through them a test plays the platform, delivering key
 * events or reporting the display gone or back. A manager has to be created before a list can be
 * applied. Tests then compare the ledger, the slot's own bindings and the outcomes it passed on.
 */
#include "app/shortcuts/shortcuts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vurn::app::shortcuts {
namespace {

using domain::model::ShortcutSettings;

// Records every call; refuses the ids in `taken`.
struct Ledger {
  // "+id" for a registration, "-id" for a release, in order. Refused attempts are in here too, so
  // an empty list means the manager was not even asked.
  std::vector<std::string> calls;
  std::set<std::uint32_t> taken;
  std::set<std::uint32_t> stuck;  // unregistering these fails
  // Ids registered and not released since: what the platform would be holding now.
  std::set<std::uint32_t> active;
  bool no_display = false;  // no X server answers: every registration refused
};

// Keeps its state in the ledger, not in itself: the slot owns the manager, and the ledger stays
// readable whatever the slot does with it.
class FakeManager final : public platform::HotkeyManager {
 public:
  explicit FakeManager(Ledger& ledger) : ledger_(ledger) {}
  Result<void> register_hotkey(const platform::Hotkey& hotkey) override {
    ledger_.calls.push_back("+" + std::to_string(hotkey.id));
    // Looked at before `taken`, and with a different kind of error: the slot has to tell a missing
    // display, which may come back, from a combination held by someone else.
    if (ledger_.no_display) return fail(Error::stopped("Native shortcut manager unavailable"));
    if (ledger_.taken.contains(hotkey.id)) return fail("taken");
    ledger_.active.insert(hotkey.id);
    return {};
  }
  Result<void> unregister_hotkey(const platform::Hotkey& hotkey) override {
    ledger_.calls.push_back("-" + std::to_string(hotkey.id));
    if (ledger_.stuck.contains(hotkey.id)) return fail("stuck");
    ledger_.active.erase(hotkey.id);
    return {};
  }

 private:
  Ledger& ledger_;
};

// The slot is declared last and so destroyed first, while the ledger and vectors its manager and
// callbacks refer to still exist. The callbacks capture `this`, so a harness must stay where it
// was built.
struct Harness {
  Ledger ledger;
  // Both sinks are set when the slot runs the factory, so a test may call them only after
  // create_shortcut_manager().
  platform::HotkeyEventSink sink;
  platform::HotkeyAvailabilitySink availability;
  std::vector<int> actions;
  std::vector<std::string> told;  // what the slot passed on: "ok" or the text
  ShortcutSlot slot{[this](platform::HotkeyEventSink s, platform::HotkeyAvailabilitySink a)
                        -> Result<std::unique_ptr<platform::HotkeyManager>> {
                      sink = std::move(s);
                      availability = std::move(a);
                      return std::make_unique<FakeManager>(ledger);
                    },
                    [this](std::uint8_t action) { actions.push_back(action); },
                    [this](const Result<void>& a) { told.push_back(a ? "ok" : a.error().message()); }};
};

Bindings bindings_of(const ShortcutSettings& settings) {
  auto bindings = validate_shortcuts(settings);
  // EXPECT, since ASSERT cannot be used in a function that returns a value. Invalid settings fail
  // the test here and it goes on with an empty list.
  EXPECT_TRUE(bindings) << bindings.error().message();
  return bindings ? *bindings : Bindings{};
}

// The id the ledger and the slot know a combination by. Only for text that parses, as the result
// is taken unchecked.
std::uint32_t id_of(const char* text) { return platform::parse_hotkey(text).value().id; }

TEST(ShortcutValidationTest, Cases) {
  struct Case {
    const char* name;
    ShortcutSettings settings;
    std::string error;  // empty: valid
    // The action numbers in list order; not compared for a case that expects an error.
    std::vector<std::uint8_t> actions;
  };
  ShortcutSettings only_shift = ShortcutSettings::defaults();
  only_shift.toggle_mute = "Shift+M";
  ShortcutSettings duplicate = ShortcutSettings::defaults();
  duplicate.replay_last = "Control+Alt+Shift+O";
  ShortcutSettings duplicate_spelled = ShortcutSettings::defaults();
  // The same combination as above in other case, modifier order and with "option" for Alt, so
  // comparing the texts would not find the duplicate.
  duplicate_spelled.replay_last = "ctrl+shift+option+o";
  ShortcutSettings absent = ShortcutSettings::defaults();
  absent.toggle_pause.reset();
  // Built on settings that fail by themselves: passing shows that a disabled set is not held to
  // the rules for its combinations.
  ShortcutSettings disabled = only_shift;
  disabled.enabled = false;
  ShortcutSettings bad = ShortcutSettings::defaults();
  bad.skip_current = "Control+Alt+NoSuchKey";
  // Two faults at once, a combination that does not parse and a duplicate; the one that does not
  // parse is reported.
  ShortcutSettings bad_before_duplicate = duplicate;
  bad_before_duplicate.toggle_mute = "Control+";
  ShortcutSettings super_only = ShortcutSettings::defaults();
  super_only.check_and_speak = "Super+F12";
  const Case cases[] = {
      {"defaults", ShortcutSettings::defaults(), "", {0, 1, 2, 3, 4}},
      {"only shift", only_shift, "A global shortcut requires Control, Command or Alt", {}},
      {"duplicate", duplicate, "Global shortcuts must be distinct", {}},
      {"duplicate spelled apart", duplicate_spelled, "Global shortcuts must be distinct", {}},
      {"absent skipped", absent, "", {0, 1, 3, 4}},
      {"disabled is empty", disabled, "", {}},
      {"unknown key", bad, "Invalid global shortcut", {}},
      {"first failure wins", bad_before_duplicate, "Invalid global shortcut", {}},
      {"super counts", super_only, "", {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto result = validate_shortcuts(c.settings);
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error().message();
    std::vector<std::uint8_t> actions;
    for (const HotkeyBinding& binding : *result) actions.push_back(binding.action);
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}

TEST(ShortcutSlotTest, NothingWithoutAManager) {
  Harness h;
  EXPECT_EQ(h.slot.shortcut_action_for(id_of("Control+Alt+Shift+M"), true), kNoAction);
  auto applied = h.slot.apply_shortcuts(bindings_of(ShortcutSettings::defaults()));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "Native shortcut manager is not ready");
  ShortcutSlot missing(
      [](platform::HotkeyEventSink, platform::HotkeyAvailabilitySink) -> Result<std::unique_ptr<platform::HotkeyManager>> {
        // A plain failure: its text is replaced by the slot's general message, unlike the refusal
        // further down.
        return fail("no display");
      },
      nullptr);
  auto created = missing.create_shortcut_manager();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Native shortcut manager unavailable");
  // A session that refuses global grabs: its reason is the outcome.
  ShortcutSlot refused(
      [](platform::HotkeyEventSink, platform::HotkeyAvailabilitySink) -> Result<std::unique_ptr<platform::HotkeyManager>> {
        return fail(Error::refused("no global grabs here"));
      },
      nullptr);
  created = refused.create_shortcut_manager();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "no global grabs here");
  EXPECT_FALSE(refused.has_manager());
}

// The manager's display has not answered yet at the start: the start's list
// is neither a conflict nor lost, and is registered once the display
// answers; an update refused meanwhile is not.
TEST(ShortcutSlotTest, TheStartsListIsTakenUpWhenTheDisplayFirstAnswers) {
  const Bindings defaults = bindings_of(ShortcutSettings::defaults());
  std::set<std::uint32_t> all;
  for (const HotkeyBinding& b : defaults) all.insert(b.hotkey.id);
  ShortcutSettings fewer = ShortcutSettings::defaults();
  fewer.toggle_pause.reset();
  struct Case {
    const char* name;
    std::uint32_t taken;  // held by another client once the display answers; 0: none
    std::string told;     // what the display's answer is passed on as
    bool registered;      // the start's list in force afterwards
  };
  const Case cases[] = {
      {"free", 0, "ok", true},
      {"one taken meanwhile", id_of("Control+Alt+Shift+M"), "shortcut_conflict_toggle_mute", false},
  };
  for (const Case& c : cases) {
    Harness h;
    // Creating the manager still succeeds; only registering is refused.
    h.ledger.no_display = true;
    ASSERT_TRUE(h.slot.create_shortcut_manager()) << c.name;
    // Unlike apply_shortcuts, this keeps a list refused for want of a display and tries it again
    // later.
    auto start = h.slot.take_up_shortcuts(defaults);
    ASSERT_FALSE(start) << c.name;
    EXPECT_EQ(start.error().message(), "Native shortcut manager unavailable") << c.name;
    EXPECT_TRUE(h.ledger.active.empty()) << c.name;
    h.availability(fail(Error::stopped("Native shortcut manager unavailable")));
    // Four combinations instead of five. Had this refused update replaced the kept list, the pause
    // combination would be missing from `all` below.
    auto update = h.slot.apply_shortcuts(bindings_of(fewer));
    ASSERT_FALSE(update) << c.name;
    EXPECT_EQ(update.error().message(), "Native shortcut manager unavailable") << c.name;

    h.ledger.no_display = false;
    // Must come before the display's answer, because the slot registers the kept list within that
    // call.
    if (c.taken != 0) h.ledger.taken.insert(c.taken);
    h.availability({});
    EXPECT_EQ(h.told, (std::vector<std::string>{"Native shortcut manager unavailable", c.told})) << c.name;
    // One conflict leaves nothing registered: the list is in force as a whole or not at all.
    EXPECT_EQ(h.ledger.active, c.registered ? all : std::set<std::uint32_t>{}) << c.name;
    EXPECT_EQ(h.slot.bindings(), c.registered ? defaults : Bindings{}) << c.name;
    // Taken up once: a later return registers nothing more.
    h.ledger.calls.clear();
    h.availability({});
    EXPECT_TRUE(h.ledger.calls.empty()) << c.name;
  }

  // A plain apply refused for want of a display is not kept.
  Harness h;
  h.ledger.no_display = true;
  ASSERT_TRUE(h.slot.create_shortcut_manager());
  EXPECT_EQ(h.slot.apply_shortcuts(defaults).error().message(), "Native shortcut manager unavailable");
  h.ledger.no_display = false;
  h.ledger.calls.clear();
  h.availability({});
  EXPECT_TRUE(h.ledger.calls.empty());
  EXPECT_EQ(h.told, std::vector<std::string>{"ok"});
}

// The manager's display went away: no list is taken for applied, not even
// one that only releases. A display back with a combination another client
// took meanwhile leaves changes possible.
TEST(ShortcutSlotTest, NoListIsAppliedWhileTheDisplayIsGone) {
  Harness h;
  ASSERT_TRUE(h.slot.create_shortcut_manager());
  const Bindings defaults = bindings_of(ShortcutSettings::defaults());
  ASSERT_TRUE(h.slot.apply_shortcuts(defaults));
  ShortcutSettings fewer = ShortcutSettings::defaults();
  fewer.toggle_pause.reset();

  // The ledger's no_display stays false, so the manager itself would accept calls. The refusal
  // below rests on this report alone.
  h.availability(fail(Error::stopped("Native shortcut manager unavailable")));
  h.ledger.calls.clear();
  auto refused = h.slot.apply_shortcuts(bindings_of(fewer));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Native shortcut manager unavailable");
  EXPECT_TRUE(h.ledger.calls.empty());
  EXPECT_EQ(h.slot.bindings(), defaults);

  // A failure of another kind than Error::stopped: the slot takes the display for present and
  // accepts lists again.
  h.availability(fail("Global shortcut unavailable"));
  ASSERT_TRUE(h.slot.apply_shortcuts(bindings_of(fewer)));
  // Five were registered and four are wanted: a single release, of the pause combination.
  EXPECT_EQ(h.ledger.calls.size(), 1u);
  h.availability({});
  EXPECT_TRUE(h.slot.apply_shortcuts(defaults));
}

TEST(ShortcutSlotTest, ApplyRegistersOnlyWhatChanged) {
  Harness h;
  ASSERT_TRUE(h.slot.create_shortcut_manager());
  const Bindings defaults = bindings_of(ShortcutSettings::defaults());
  ASSERT_TRUE(h.slot.apply_shortcuts(defaults));
  EXPECT_EQ(h.ledger.calls.size(), 5u);

  // The same list twice: nothing registered or released.
  h.ledger.calls.clear();
  auto again = h.slot.apply_shortcuts(defaults);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, defaults);
  EXPECT_TRUE(h.ledger.calls.empty());

  // Swapped combinations: nothing registered, the actions swap.
  ShortcutSettings swapped = ShortcutSettings::defaults();
  // The set of ids stays the same and only the action behind two of them changes, so the manager
  // has nothing to do.
  std::swap(swapped.skip_current, swapped.replay_last);
  ASSERT_TRUE(h.slot.apply_shortcuts(bindings_of(swapped)));
  EXPECT_TRUE(h.ledger.calls.empty());
  EXPECT_EQ(h.slot.shortcut_action_for(id_of("Control+Alt+Shift+Right"), true), kReplayLast);

  // Disabled: every combination released.
  ShortcutSettings off = swapped;
  off.enabled = false;
  ASSERT_TRUE(h.slot.apply_shortcuts(bindings_of(off)));
  EXPECT_EQ(h.ledger.calls.size(), 5u);
  EXPECT_TRUE(h.ledger.active.empty());
}

TEST(ShortcutSlotTest, FailuresKeepTheOldList) {
  Harness h;
  ASSERT_TRUE(h.slot.create_shortcut_manager());
  const Bindings defaults = bindings_of(ShortcutSettings::defaults());
  ASSERT_TRUE(h.slot.apply_shortcuts(defaults));

  // A conflict on the new mute combination: the new pause one is released
  // again, the old five stay.
  ShortcutSettings next = ShortcutSettings::defaults();
  next.toggle_pause = "Control+Alt+F9";
  next.toggle_mute = "Control+Alt+F10";
  h.ledger.taken.insert(id_of("Control+Alt+F10"));
  auto conflict = h.slot.apply_shortcuts(bindings_of(next));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "shortcut_conflict_toggle_mute");
  EXPECT_EQ(h.slot.bindings(), defaults);
  std::set<std::uint32_t> old_ids;
  for (const HotkeyBinding& b : defaults) old_ids.insert(b.hotkey.id);
  // Exactly the old five: a new combination left registered after the conflict would show up here.
  EXPECT_EQ(h.ledger.active, old_ids);

  // Releasing an obsolete combination fails: the old list is put back.
  h.ledger.taken.clear();
  // The old pause combination, which the new list no longer holds.
  h.ledger.stuck.insert(id_of("Control+Alt+Shift+P"));
  auto stuck = h.slot.apply_shortcuts(bindings_of(next));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message(), "Shortcut update failed; previous bindings were restored where possible");
  EXPECT_EQ(h.slot.bindings(), defaults);
  EXPECT_FALSE(h.ledger.active.contains(id_of("Control+Alt+F9")));
  EXPECT_FALSE(h.ledger.active.contains(id_of("Control+Alt+F10")));
}

TEST(ShortcutSlotTest, PressesAndReleases) {
  Harness h;
  ASSERT_TRUE(h.slot.create_shortcut_manager());
  ASSERT_TRUE(h.slot.apply_shortcuts(bindings_of(ShortcutSettings::defaults())));
  const std::uint32_t right = id_of("Control+Alt+Shift+Right");
  const std::uint32_t mute = id_of("Control+Alt+Shift+M");

  // Through the manager's event sink, as the platform delivers them.
  h.sink(right, true);
  h.sink(right, true);  // held: a repeat
  h.sink(right, true);
  h.sink(right, false);
  h.sink(right, true);
  h.sink(mute, true);
  h.sink(id_of("Control+Alt+F1"), true);  // no binding
  // Five events for the right key give two actions: the first press and the one after the release.
  // The repeats, the release and the unbound key give none.
  EXPECT_EQ(h.actions, (std::vector<int>{3, 3, 1}));

  // After a successful apply a key still held counts as a new press.
  ASSERT_TRUE(h.slot.apply_shortcuts(h.slot.bindings()));
  EXPECT_EQ(h.slot.shortcut_action_for(mute, true), kToggleMute);
  EXPECT_EQ(h.slot.shortcut_action_for(mute, false), kNoAction);

  h.slot.drop_shortcut_manager();
  // Mute was released just before, so this is not a repeat: the press gives nothing because the
  // manager is gone.
  EXPECT_EQ(h.slot.shortcut_action_for(mute, true), kNoAction);
}

}  // namespace
}  // namespace vurn::app::shortcuts
