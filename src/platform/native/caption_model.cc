/*
 * Computes a caption popup's geometry, text reveal, fade and countdown from plain numbers and
 * times passed in, without drawing or reading a clock. The reveal runs in two stages: reveal_pass
 * turns elapsed time into brightness levels for ranges of characters, and RevealShown reduces
 * these to the ranges whose level changed. The caller carries the revealed count from one pass to
 * the next.
 */
#include "platform/native/caption_model.h"

#include <algorithm>
#include <cmath>

#include "platform/utf8_scan.h"

namespace vurn::platform::native {
namespace {

constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 8;

void add_caption_button(CaptionLayout& layout, const CaptionLayoutInput& input, int& x, int top,
                        const std::string& action, const std::string& label) {
  // A label measuring 50 gives a button of 70, one measuring 30 the minimum of 60; x moves on for
  // the next button.
  const int width = input.label_width ? std::max(input.label_width(label) + 20, 60) : 60;
  const int height = input.label_width ? kButtonHeight : 22;
  layout.buttons.push_back({{x, top, x + width, top + height}, action, label, false});
  x += width + kButtonGap;
}

}  // namespace

CaptionLayout layout_caption(const CaptionLayoutInput& input, const PopupTexts& texts) {
  CaptionLayout out;
  const int area_width = input.work_area.width();
  const int area_height = input.work_area.height();
  // Margins of 16 on both sides: a work area 1920 wide gives width 480 and text width 448.
  out.width = std::clamp(area_width - 32, 280, 480);
  out.text_width = std::max(out.width - 32, 1);
  const int body_limit = std::clamp(area_height - 190, 48, 260);
  if (input.body_empty || !input.body_height_at) {
    out.body_height = 24;
  } else {
    // Measured without the scroll bar's width, so the wrapping still holds when a long body needs
    // the bar.
    const int measured = input.body_height_at(std::max(out.text_width - input.scroll_bar_width, 1));
    out.body_height = std::clamp(measured + 4, 24, body_limit);
  }
  out.row_top = out.body_height + (input.has_subtitle ? 76 : 56);
  const int width = out.width;
  out.buttons.push_back({{width - 40, 8, width - 12, 36}, "close", "\u00d7", false});
  const FixedTexts& fixed = fixed_texts(texts.slots[0]);
  if (input.picker_mode) {
    int x = width - 156;
    add_caption_button(out, input, x, out.row_top, "cancel", fixed.cancel);
    add_caption_button(out, input, x, out.row_top, "confirm", fixed.confirm);
  } else {
    int x = 16;
    add_caption_button(out, input, x, out.row_top, "later", fixed.later);
    // Two buttons of the minimum width end 32 before the right edge: at width 480 they span 320 to
    // 380 and 388 to 448.
    x = width - 160;
    add_caption_button(out, input, x, out.row_top, "skip", texts.slots[0]);
    add_caption_button(out, input, x, out.row_top, "handled", texts.slots[1]);
  }
  // The body height cancels out, so the body starts at 44, or at 64 with a subtitle.
  const int body_top = out.row_top - out.body_height - 12;
  out.body = {16, body_top, 16 + out.text_width, body_top + out.body_height};
  out.picker = {16, out.row_top, 16 + 106, out.row_top + 140};
  out.height = std::min(std::max(area_height - 64, 108), out.row_top + 40);
  return out;
}

PopupPoint caption_position(const PopupRect& work_area, int width, int height) {
  return {work_area.left + (work_area.width() - width) / 2, work_area.bottom - height - 34};
}

// Turns CR LF into LF and counts code points; ends gets one entry more than there are characters.
// "a\r\nb" becomes "a\nb" with ends 0, 1, 2, 3. A lone CR is kept.
CaptionBody caption_body(const std::string& text) {
  CaptionBody out;
  out.ends.push_back(0);
  int count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = next_utf8(text, pos);
    if (step.code_point == U'\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      pos += 1;
      continue;
    }
    out.text.append(text, pos, step.length);
    pos += step.length;
    out.ends.push_back(++count);
  }
  return out;
}

double reveal_step_ms(int characters) {
  // Up to 71 characters take 42 ms each; longer texts share 3000 ms, so 100 characters take 30 ms
  // each.
  return std::min(3000.0 / std::max(characters, 1), 42.0);
}

// Character t starts at t steps and brightens over 180 ms. With 100 characters at 90 ms, the first
// four have levels 8, 5, 2 and 0. At 240 ms the first three have reached 16, so revealed becomes 3
// and the next pass starts there.
RevealPass reveal_pass(int characters, int revealed, std::int64_t elapsed_ms) {
  RevealPass out;
  out.revealed = revealed;
  if (characters < 1 || revealed + 1 >= characters + 1) return out;
  const double step = reveal_step_ms(characters);
  const double elapsed = static_cast<double>(elapsed_ms);
  const int last = static_cast<int>(std::min<double>(std::floor(elapsed / step) + 1, characters));
  for (int t = revealed; t < last; ++t) {
    const double raw = (elapsed - t * step) / 180.0 * 16.0;
    const int level = std::clamp(static_cast<int>(raw), 0, 16);
    if (!out.ranges.empty() && out.ranges.back().level == level && out.ranges.back().end == t) {
      out.ranges.back().end = t + 1;
    } else {
      out.ranges.push_back({t, t + 1, level});
    }
  }
  for (const RevealRange& range : out.ranges) {
    if (range.level == 16 && range.start == out.revealed) out.revealed = range.end;
  }
  return out;
}

std::vector<RevealChange> RevealShown::apply(const RevealPass& pass) {
  std::vector<RevealChange> out;
  const int size = static_cast<int>(levels_.size());
  for (const RevealRange& range : pass.ranges) {
    for (int t = std::max(range.start, 0); t < std::min(range.end, size); ++t) {
      int& shown = levels_[static_cast<std::size_t>(t)];
      if (shown == range.level) continue;
      // Ranges merge only when both the old and the new level agree, as a change carries one pair
      // for its whole range.
      if (!out.empty() && out.back().end == t && out.back().from == shown && out.back().to == range.level) {
        out.back().end = t + 1;
      } else {
        out.push_back({t, t + 1, shown, range.level});
      }
      shown = range.level;
    }
  }
  return out;
}

// Level 0 gives (33, 32, 40) and level 16 gives (242, 240, 250).
Rgb reveal_color(int level) {
  return {(209 * level + 528) / 16, (208 * level + 512) / 16, (210 * level + 640) / 16};
}

int fade_alpha(std::int64_t elapsed_ms) {
  const double x =
      std::min(static_cast<double>(std::max<std::int64_t>(elapsed_ms, 0)) / static_cast<double>(kFadeMs), 1.0);
  // Eases in and out: 0 at the start, 107 halfway through kFadeMs and 214 from its end on.
  return static_cast<int>(214.0 * x * x * (3.0 - 2.0 * x));
}

bool CaptionCountdown::tick(std::int64_t now_ms, std::int64_t elapsed_ms, bool pointer_inside, bool picker_mode) {
  if (auto_dismiss_ && auto_dismiss_ms_ != 0 && remaining_ms_ == 0 &&
      static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ms, 0)) >= auto_dismiss_ms_) {
    remaining_ms_ = kCountdownMs;
    // Time before the countdown began must not count, so the first delta is 0.
    last_ms_ = now_ms;
    auto_dismiss_ = false;  // a countdown starts once
  }
  const std::int64_t delta = now_ms - last_ms_;
  // Updated during a pause too, so time spent with the pointer inside or the picker open is not
  // charged afterwards.
  last_ms_ = now_ms;
  if (remaining_ms_ == 0 || pointer_inside || picker_mode) return false;
  if (delta >= remaining_ms_) {
    remaining_ms_ = 0;
    return true;
  }
  remaining_ms_ -= delta;
  return false;
}

bool CaptionCountdown::finish(std::int64_t now_ms) {
  // A running countdown is not restarted; true means that this call started one.
  if (remaining_ms_ != 0) return false;
  remaining_ms_ = kCountdownMs;
  last_ms_ = now_ms;
  return true;
}

std::string picker_action(int entry, std::int64_t now_ms) {
  if (entry == 3) return "choose-reminder-time";
  // Entry 1 at 1000000 gives "remind:1600000"; entries other than 0, 1 and 3 mean 30 minutes.
  const std::int64_t minutes = entry == 0 ? 5 : entry == 1 ? 10 : 30;
  return "remind:" + std::to_string(now_ms + minutes * 60000);
}

}  // namespace vurn::platform::native
