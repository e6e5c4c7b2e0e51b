#pragma once
// The caption window's arithmetic, apart from any window: its layout in a
// work area, the body text and its character ends, the reveal of the body
// character by character, the fade-in, the countdown to dismissal and the
// picker's answer. Pure functions and one small state; the popup thread
// owns every instance.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/native/popup_texts.h"

namespace vurn::platform::native {

struct PopupRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool intersects(const PopupRect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  PopupRect grown(int by) const { return {left - by, top - by, right + by, bottom + by}; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PopupRect&) const = default;
};

struct PopupButton {
  PopupRect rect;
  std::string action;
  std::string label;
  bool primary = false;
  bool operator==(const PopupButton&) const = default;
};

// The work area when the monitor's cannot be read.
inline constexpr PopupRect kFallbackWorkArea{0, 0, 1280, 800};

struct CaptionLayout {
  int width = 0;   // W
  int height = 0;  // H
  int text_width = 0;
  int body_height = 0;
  int row_top = 0;
  PopupRect body;    // in window coordinates
  PopupRect picker;  // includes the drop-down list
  std::vector<PopupButton> buttons;  // the close button first
};

struct CaptionLayoutInput {
  PopupRect work_area;
  bool has_subtitle = false;
  bool body_empty = false;
  bool picker_mode = false;
  // The body's height at a width (the text width less the scroll bar).
  std::function<int(int width)> body_height_at;
  int scroll_bar_width = 0;
  // A label's width in the small font; absent: 60 × 22 buttons.
  std::function<int(const std::string& label)> label_width;
};

CaptionLayout layout_caption(const CaptionLayoutInput& input, const PopupTexts& texts);

// Where the window of that size goes in the work area.
struct PopupPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PopupPoint&) const = default;
};
PopupPoint caption_position(const PopupRect& work_area, int width, int height);

// The body as shown: CR LF and LF become one line break each; every other
// character is kept. `ends` holds 0 and then each character's end offset
// (in characters), so ends.size() − 1 characters are revealed.
struct CaptionBody {
  std::string text;
  std::vector<int> ends;
};
CaptionBody caption_body(const std::string& text);

// Milliseconds between the starts of two characters of a body of n (≥ 1).
double reveal_step_ms(int characters);

// One range of characters [start, end) at one level (0..16).
struct RevealRange {
  int start = 0;
  int end = 0;
  int level = 0;
  bool operator==(const RevealRange&) const = default;
};
struct RevealPass {
  std::vector<RevealRange> ranges;
  int revealed = 0;  // the new count of fully revealed characters
};
// The ranges to colour `elapsed_ms` after presenting, from `revealed` on.
RevealPass reveal_pass(int characters, int revealed, std::int64_t elapsed_ms);

// A run of characters [start, end) to move from one level to another.
struct RevealChange {
  int start = 0;
  int end = 0;
  int from = 0;
  int to = 0;
  bool operator==(const RevealChange&) const = default;
};

// The level each character of the body is shown at, so that a pass
// recolours only the characters whose level changed.
class RevealShown {
 public:
  // Every character at level 0.
  void reset(int characters) { levels_.assign(static_cast<std::size_t>(std::max(characters, 0)), 0); }
  // The runs of `pass` whose shown level differs, split where the shown
  // level changes; they count as shown from then on.
  std::vector<RevealChange> apply(const RevealPass& pass);

 private:
  std::vector<int> levels_;
};

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
};
// The background at level 0, the label text colour at 16.
Rgb reveal_color(int level);

// The layered alpha 0..214 `elapsed_ms` after presenting; 214 from
// kFadeMs on.
inline constexpr std::int64_t kFadeMs = 480;
int fade_alpha(std::int64_t elapsed_ms);

inline constexpr std::int64_t kCountdownMs = 5000;

// The countdown of a shown caption, advanced by the 32 ms ticks.
class CaptionCountdown {
 public:
  CaptionCountdown() = default;
  CaptionCountdown(bool auto_dismiss, std::uint64_t auto_dismiss_ms, std::int64_t now_ms)
      : auto_dismiss_(auto_dismiss), auto_dismiss_ms_(auto_dismiss_ms), last_ms_(now_ms) {}

  // One tick; true when the caption is to be dismissed. Time spent with the
  // pointer on the window or the picker open is not charged.
  bool tick(std::int64_t now_ms, std::int64_t elapsed_ms, bool pointer_inside, bool picker_mode);
  // A finish for the caption on screen: starts the countdown unless one runs.
  bool finish(std::int64_t now_ms);
  bool running() const { return remaining_ms_ > 0; }
  std::int64_t remaining_ms() const { return remaining_ms_; }
  void clear() { remaining_ms_ = 0; }

 private:
  bool auto_dismiss_ = false;
  std::uint64_t auto_dismiss_ms_ = 0;
  std::int64_t last_ms_ = 0;
  std::int64_t remaining_ms_ = 0;
};

// "confirm" with the picker's entry (−1: none): "choose-reminder-time" for
// entry 3, else "remind:" and the time 5, 10 or 30 (any other) minutes on.
std::string picker_action(int entry, std::int64_t now_ms);

}  // namespace vurn::platform::native
