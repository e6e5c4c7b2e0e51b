/*
 * Checks the caption's rules as plain arithmetic, with no display, font or real clock. A layout is
 * computed from a work area and measuring callbacks; the texts come from numbered slots; the body
 * is cut into characters, which a reveal pass brings in level by level. The caller carries state
 * between ticks: the revealed count goes back into the next pass, and the shown levels turn a pass
 * into the changes to paint. The countdown is likewise driven by times passed in, so seconds of
 * waiting run at once.
 */
#include "platform/native/caption_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vurn::platform::native {
namespace {

// The measuring callbacks return fixed numbers, so expected sizes don't depend on a font. The body
// height is the same for any width, and a label counts 4 per byte, not per character, because
// size() counts UTF-8 bytes.
CaptionLayoutInput input_for(PopupRect area, bool subtitle, int line_height) {
  CaptionLayoutInput input;
  input.work_area = area;
  input.has_subtitle = subtitle;
  input.body_height_at = [line_height](int) { return line_height; };
  input.label_width = [](const std::string& label) { return static_cast<int>(label.size()) * 4; };
  return input;
}

TEST(CaptionLayoutTest, SizesAndPlacesTheWindowInTheWorkArea) {
  struct Case {
    const char* name;
    PopupRect area;
    bool subtitle;
    int line_height;
    // The button row starts 12 below the body: 64 + 24 + 12 = 100 with a subtitle, 44 + 24 + 12 =
    // 80 without.
    int width, height, body_top, body_height, row_top;
    PopupPoint at;
  };
  // The window is centred in its area and ends 34 above the bottom: (1920 - 480) / 2 = 720 and
  // 1040 - 140 - 34 = 866. The area's own origin counts too: on the offset monitor the left edge
  // is 1920 + (1280 - 480) / 2 = 2320.
  const Case cases[] = {
      {"full HD with a subtitle and one line", {0, 0, 1920, 1040}, true, 20, 480, 140, 64, 24, 100, {720, 866}},
      {"without a subtitle the row moves up", {0, 0, 1920, 1040}, false, 20, 480, 120, 44, 24, 80, {720, 886}},
      {"a narrow area", {0, 0, 300, 1040}, true, 20, 280, 140, 64, 24, 100, {10, 866}},
      {"a low area caps the body at 60", {0, 0, 1920, 250}, true, 400, 480, 176, 64, 60, 136, {720, 40}},
      {"a very low area gives the lowest window", {0, 0, 1920, 150}, true, 1000, 480, 108, 64, 48, 124, {720, 8}},
      {"an offset monitor", {1920, 0, 3200, 1024}, false, 20, 480, 120, 44, 24, 80, {2320, 870}},
  };
  PopupTexts texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptionLayout layout = layout_caption(input_for(c.area, c.subtitle, c.line_height), texts);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    // The body keeps 16 free on both sides, so a window 480 wide has it from 16 to 464.
    EXPECT_EQ(layout.body, (PopupRect{16, c.body_top, 16 + c.width - 32, c.body_top + c.body_height}));
    EXPECT_EQ(layout.row_top, c.row_top);
    EXPECT_EQ(caption_position(c.area, layout.width, layout.height), c.at);
    EXPECT_LE(layout.height, 186);
  }
  // 250 high: the window is at most 186 high even for the tallest body.
  auto tall = input_for({0, 0, 1920, 250}, true, 5000);
  EXPECT_EQ(layout_caption(tall, texts).body.height(), 60);
}

TEST(CaptionLayoutTest, ButtonsFollowTheModeAndTheLanguage) {
  PopupTexts texts;
  auto input = input_for({0, 0, 1920, 1040}, true, 20);
  input.label_width = nullptr;  // 60 × 22 buttons
  CaptionLayout normal = layout_caption(input, texts);
  // The indexing below needs this exact count, so a mismatch ends the test here instead of reading
  // past the vector.
  ASSERT_EQ(normal.buttons.size(), 4u);
  EXPECT_EQ(normal.buttons[0].action, "close");
  EXPECT_EQ(normal.buttons[0].label, "\u00d7");
  EXPECT_EQ(normal.buttons[0].rect, (PopupRect{440, 8, 468, 36}));
  EXPECT_EQ(normal.buttons[1].action, "later");
  EXPECT_EQ(normal.buttons[1].label, "稍后提醒我");
  EXPECT_EQ(normal.buttons[1].rect, (PopupRect{16, 100, 76, 122}));
  EXPECT_EQ(normal.buttons[2].action, "skip");
  EXPECT_EQ(normal.buttons[2].label, "跳过");
  EXPECT_EQ(normal.buttons[2].rect, (PopupRect{320, 100, 380, 122}));
  EXPECT_EQ(normal.buttons[3].action, "handled");
  EXPECT_EQ(normal.buttons[3].rect, (PopupRect{388, 100, 448, 122}));
  // The picker's rectangle is filled in even while the picker is closed, and shares its top left
  // corner with the "later" button.
  EXPECT_EQ(normal.picker, (PopupRect{16, 100, 122, 240}));

  // The same index means another action in this mode: 1 was "later" and is now "cancel". Code that
  // handles a click must go by the action, not the position.
  input.picker_mode = true;
  CaptionLayout picking = layout_caption(input, texts);
  ASSERT_EQ(picking.buttons.size(), 3u);
  EXPECT_EQ(picking.buttons[1].action, "cancel");
  EXPECT_EQ(picking.buttons[1].label, "取消");
  EXPECT_EQ(picking.buttons[1].rect.left, 324);
  EXPECT_EQ(picking.buttons[2].action, "confirm");
  EXPECT_EQ(picking.buttons[2].label, "确定");

  // Measured labels: max(width + 20, 60) wide, 26 high.
  input.picker_mode = false;
  input.label_width = [](const std::string&) { return 70; };
  CaptionLayout measured = layout_caption(input, texts);
  // Skip still starts at 320 although the buttons grew, so the row extends to the right: 70 + 20 =
  // 90 wide, and the next button starts at 320 + 90 + 8 = 418.
  EXPECT_EQ(measured.buttons[2].rect, (PopupRect{320, 100, 410, 126}));
  EXPECT_EQ(measured.buttons[3].rect.left, 418);

  // An empty body is 24 high whatever the measure says.
  input.body_empty = true;
  input.body_height_at = [](int) { return 200; };
  EXPECT_EQ(layout_caption(input, texts).body_height, 24);
}

TEST(CaptionLayoutTest, TheBodyIsMeasuredWithoutTheScrollBar) {
  auto input = input_for({0, 0, 1920, 1040}, false, 0);
  int asked = 0;
  input.scroll_bar_width = 12;
  // Keeps the width the layout asked for. The answer of 40 comes back as a body of 44, so the
  // layout adds 4 to the measure.
  input.body_height_at = [&](int width) {
    asked = width;
    return 40;
  };
  EXPECT_EQ(layout_caption(input, PopupTexts{}).body_height, 44);
  // 448 is the window's 480 less 16 on both sides. The bar's 12 go off before measuring, or text
  // that wraps beside the bar would be measured with too few lines.
  EXPECT_EQ(asked, 448 - 12);
}

// The skip label in slot 0 decides the language of the texts that have no slot, and it is compared
// exactly: another case or a trailing space gives Chinese. Rewording that label therefore also
// switches the picker's entries.
TEST(PopupTextsTest, FixedTextsAreEnglishOnlyForExactlySkip) {
  struct Case {
    const char* slot0;
    const char* later;
    const char* entry1;
  };
  const Case cases[] = {
      {"Skip", "Remind me later", "In 10 minutes"},
      {"skip", "稍后提醒我", "10 分钟后"},
      {"跳过", "稍后提醒我", "10 分钟后"},
      {"Skip ", "稍后提醒我", "10 分钟后"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot0);
    EXPECT_STREQ(fixed_texts(c.slot0).later, c.later);
    EXPECT_STREQ(fixed_texts(c.slot0).picker[1], c.entry1);
  }
}

TEST(PopupTextsTest, EmptyArgumentsKeepSlotsExceptTheHeadingParts) {
  PopupTexts texts;
  // Null keeps a slot. Empty text keeps it as well, except in the heading slots, where empty is a
  // value of its own and removes that part.
  texts.replace({"", "Done", nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr});
  EXPECT_EQ(texts.slots[0], "跳过");   // empty: kept
  EXPECT_EQ(texts.slots[1], "Done");
  EXPECT_EQ(texts.slots[7], "");       // empty: cleared
  EXPECT_EQ(texts.slots[8], " · 验证码");  // null: kept
  // Works on the result of the first call. The byte 0xFF occurs nowhere in valid UTF-8, so the
  // argument becomes empty first and then clears slot 9 by the heading rule.
  texts.replace({"Skip", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "", "\xff", nullptr});
  EXPECT_EQ(texts.slots[0], "Skip");
  EXPECT_EQ(texts.slots[8], "");
  EXPECT_EQ(texts.slots[9], "");  // invalid UTF-8 reads as empty
  EXPECT_EQ(popup_text(nullptr), "");
  // 0xC3 opens a two-byte sequence that never gets its second byte; a cut-off character makes the
  // text invalid too.
  EXPECT_EQ(popup_text("\xc3"), "");
}

TEST(CaptionBodyTest, LineBreaksAndCharactersAreCountedAsShown) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    int characters;
  };
  const Case cases[] = {
      {"CR LF and LF", "a\r\nb\nc", "a\nb\nc", 5},
      {"a lone CR stays", "a\rb", "a\rb", 3},
      {"an emoji is one character", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y", 3},
      {"Chinese", "你好", "你好", 2},
      {"empty", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptionBody body = caption_body(c.text);
    EXPECT_EQ(body.text, c.shown);
    // There is one more entry than characters: a leading 0, then the end of each character. Ends
    // count code points, not bytes, so the emoji case is 6 bytes long but has the ends 0, 1, 2, 3.
    // The loop below reads up to the last one, hence the ASSERT.
    ASSERT_EQ(static_cast<int>(body.ends.size()) - 1, c.characters);
    for (int i = 0; i <= c.characters; ++i) EXPECT_EQ(body.ends[static_cast<std::size_t>(i)], i);
  }
}

TEST(CaptionRevealTest, CharactersStartAtTheirStepAndFadeInOver180Ms) {
  // The three steps fit min(42, 3000 / characters): 10 characters would get 300 and are held to
  // 42, while 100 get 30 and 1000 get 3, which keeps a long text to about three seconds.
  EXPECT_DOUBLE_EQ(reveal_step_ms(10), 42.0);
  EXPECT_DOUBLE_EQ(reveal_step_ms(1000), 3.0);
  EXPECT_DOUBLE_EQ(reveal_step_ms(100), 30.0);

  // 10 characters, 100 ms in: characters 0..2 have started.
  RevealPass pass = reveal_pass(10, 0, 100);
  // At a step of 42 ms the characters start at 0, 42 and 84, and the fourth, at 126, is still to
  // come. Levels run from 0 to 16 and are rounded down.
  ASSERT_FALSE(pass.ranges.empty());
  EXPECT_EQ(pass.ranges.back().end, 3);
  EXPECT_EQ(pass.ranges.front(), (RevealRange{0, 1, 8}));  // 100/180*16 = 8.9
  EXPECT_EQ(pass.revealed, 0);

  // At 180 ms the first character is fully shown and the count moves on.
  pass = reveal_pass(10, 0, 180);
  EXPECT_EQ(pass.ranges.front(), (RevealRange{0, 1, 16}));
  EXPECT_EQ(pass.revealed, 1);

  // 1000 characters: fully shown 3180 ms after presenting, not before.
  EXPECT_EQ(reveal_pass(1000, 0, 3170).revealed, 997);
  // The last character, index 999, starts at 999 × 3 = 2997 and is full at 3177. At 3170 only
  // those starting by 2990 are full, indices 0 to 996, which makes 997.
  pass = reveal_pass(1000, 0, 3180);
  EXPECT_EQ(pass.revealed, 1000);
  // Neighbours at the same level are joined into one range.
  ASSERT_EQ(pass.ranges.size(), 1u);
  EXPECT_EQ(pass.ranges[0], (RevealRange{0, 1000, 16}));
  // With the revealed count at the end of the text, a later pass has nothing left to colour.
  EXPECT_TRUE(reveal_pass(1000, 1000, 5000).ranges.empty());
  EXPECT_TRUE(reveal_pass(0, 0, 5000).ranges.empty());

  EXPECT_EQ(reveal_color(0), (Rgb{33, 32, 40}));
  EXPECT_EQ(reveal_color(16), (Rgb{242, 240, 250}));
  // Halfway between the two end colours, with the fraction dropped: 33 + 209 × 8 / 16 = 137.5
  // gives 137.
  EXPECT_EQ(reveal_color(8), (Rgb{137, 136, 145}));
}

TEST(CaptionRevealTest, TicksRecolourOnlyTheCharactersWhoseLevelMoved) {
  // The body as coloured: each change must find its run at `from` (the tag
  // it removes), and after every tick each character stands at the level
  // its pass gave it.
  for (const int characters : {1, 7, 10, 100, 1000}) {
    SCOPED_TRACE(characters);
    RevealShown shown;
    // Puts the remembered levels at 0, the level the simulated body below starts from; the two
    // must agree or the first `from` would be wrong.
    shown.reset(characters);
    std::vector<int> body(static_cast<std::size_t>(characters), 0);
    int revealed = 0;
    std::size_t recoloured = 0;
    // 4000 ms lies past the slowest reveal here, 3177 ms for 1000 characters, so the loop ends
    // with the whole body at level 16.
    for (std::int64_t elapsed = 0; elapsed <= 4000; elapsed += 32) {
      const RevealPass pass = reveal_pass(characters, revealed, elapsed);
      // Handing the count back lets the next pass leave out characters that are already full.
      revealed = pass.revealed;
      for (const RevealChange& change : shown.apply(pass)) {
        ASSERT_LT(change.start, change.end);
        ASSERT_NE(change.from, change.to);
        for (int t = change.start; t < change.end; ++t) {
          ASSERT_EQ(body[static_cast<std::size_t>(t)], change.from) << "character " << t << " at " << elapsed;
          body[static_cast<std::size_t>(t)] = change.to;
          ++recoloured;
        }
      }
      for (const RevealRange& range : pass.ranges) {
        for (int t = range.start; t < range.end; ++t) ASSERT_EQ(body[static_cast<std::size_t>(t)], range.level);
      }
      // The same pass again changes nothing.
      EXPECT_TRUE(shown.apply(pass).empty());
    }
    EXPECT_EQ(revealed, characters);
    EXPECT_EQ(body, std::vector<int>(static_cast<std::size_t>(characters), 16));
    // At most one recolouring per character and level, however many ticks.
    EXPECT_LE(recoloured, static_cast<std::size_t>(characters) * 16);
  }

  // One range over characters shown at different levels: a change per run;
  // none past the body.
  RevealShown shown;
  shown.reset(6);
  EXPECT_EQ(shown.apply({{{0, 2, 5}, {2, 3, 3}}, 0}), (std::vector<RevealChange>{{0, 2, 0, 5}, {2, 3, 0, 3}}));
  // Characters 0 and 1 already stand at 5 and are left out. The rest splits where the old level
  // differs: 2 comes from 3, and 3 to 5 come from 0.
  EXPECT_EQ(shown.apply({{{0, 6, 5}}, 0}), (std::vector<RevealChange>{{2, 3, 3, 5}, {3, 6, 0, 5}}));
  // The range reaches to 9 but the body ends at 6, so the change is cut there.
  EXPECT_EQ(shown.apply({{{4, 9, 16}}, 0}), (std::vector<RevealChange>{{4, 6, 5, 16}}));
}

TEST(CaptionRevealTest, TheWindowFadesInTo214Over480Ms) {
  EXPECT_EQ(fade_alpha(0), 0);
  // The fade is linear, 214 × 240 / 480 = 107, and holds at 214 once the 480 ms are over.
  EXPECT_EQ(fade_alpha(240), 107);
  EXPECT_EQ(fade_alpha(480), 214);
  EXPECT_EQ(fade_alpha(5000), 214);
}

// Ticks every 32 ms from 0 until `until_ms`; the time of the dismissal, or -1.
std::int64_t run_ticks(CaptionCountdown& countdown, std::int64_t from_ms, std::int64_t until_ms,
                       const std::function<bool(std::int64_t)>& pointer_inside = nullptr) {
  for (std::int64_t now = from_ms; now <= until_ms; now += 32) {
    const bool inside = pointer_inside && pointer_inside(now);
    // One time serves for both time arguments; the last argument says that the picker is closed.
    if (countdown.tick(now, now, inside, false)) return now;
  }
  return -1;
}

TEST(CaptionCountdownTest, AutoDismissCountsDownFiveSecondsAfterItsDelay) {
  CaptionCountdown countdown(true, 1000, 0);
  EXPECT_EQ(run_ticks(countdown, 0, 990), -1);
  EXPECT_FALSE(countdown.running());
  // Goes on at 992, the tick after 960, so the countdown sees one unbroken beat of 32 ms across
  // both calls.
  const std::int64_t dismissed = run_ticks(countdown, 992, 10000);
  // 1000 + 5000 = 6000 is the nominal time; the margin allows for start and end falling on ticks.
  EXPECT_GE(dismissed, 5990);
  EXPECT_LE(dismissed, 6100);

  // The pointer on the window from 2 s to 5 s pauses it for those 3 s.
  CaptionCountdown paused(true, 1000, 0);
  const std::int64_t later = run_ticks(paused, 0, 20000, [](std::int64_t now) { return now >= 2000 && now < 5000; });
  EXPECT_GE(later, 8990);
  EXPECT_LE(later, 9100);

  // The open picker pauses it too.
  CaptionCountdown picking(true, 1000, 0);
  // Without the hold, the dismissal would come at about 6000, well inside these 8 seconds.
  for (std::int64_t now = 0; now < 8000; now += 32) EXPECT_FALSE(picking.tick(now, now, false, true));
  EXPECT_TRUE(picking.running());

  // Without a delay nothing counts down until a finish.
  CaptionCountdown waiting(true, 0, 0);
  EXPECT_EQ(run_ticks(waiting, 0, 20000), -1);
  EXPECT_TRUE(waiting.finish(20000));
  EXPECT_FALSE(waiting.finish(21000));  // a second finish changes nothing
  // The five seconds run from the first finish at 20000, which puts the end near 25000.
  const std::int64_t finished = run_ticks(waiting, 20032, 40000);
  EXPECT_GE(finished, 24990);
  EXPECT_LE(finished, 25100);
}

TEST(CaptionPickerTest, ConfirmGivesTheChosenTime) {
  struct Case {
    int entry;
    std::string action;
  };
  // Entries 0 to 2 add 5, 10 and 30 minutes in milliseconds to the current time: 1000000 + 300000
  // = 1300000. Entry 3 asks for a time instead, and an index outside the list counts as entry 2.
  const Case cases[] = {
      {0, "remind:1300000"}, {1, "remind:1600000"}, {2, "remind:2800000"},
      {3, "choose-reminder-time"}, {-1, "remind:2800000"}, {7, "remind:2800000"},
  };
  for (const Case& c : cases) EXPECT_EQ(picker_action(c.entry, 1000000), c.action) << c.entry;
  // -700000 + 600000 = -100000: a time before the epoch is passed on, not raised to zero.
  EXPECT_EQ(picker_action(1, -700000), "remind:-100000");
}

}  // namespace
}  // namespace vurn::platform::native
