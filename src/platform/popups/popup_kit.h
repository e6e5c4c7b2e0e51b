#pragma once
// What the popup windows share: the state the C entries hand to the popup
// thread, the palette and fonts, and the drawing and window helpers. All of
// it but shared(), the callback and the SMS switch is used on the popup
// thread alone.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/native/caption_model.h"
#include "platform/native/code_alert_queue.h"
#include "platform/native/popup.h"
#include "platform/native/popup_texts.h"

namespace vurn::platform::native::popup {

inline constexpr const char* kTextFamilies = "Microsoft YaHei UI, Noto Sans CJK SC, WenQuanYi Micro Hei, sans";
inline constexpr const char* kCodeFamilies = "Consolas, DejaVu Sans Mono, monospace";

inline constexpr Rgb kBackground{33, 32, 40};
inline constexpr Rgb kAccent{209, 173, 247};
inline constexpr Rgb kAccentHovered{224, 196, 252};
inline constexpr Rgb kSecondaryText{184, 176, 201};
inline constexpr Rgb kLabelText{242, 240, 250};
inline constexpr Rgb kButton{58, 57, 65};
inline constexpr Rgb kButtonHovered{85, 83, 94};
inline constexpr Rgb kCloseDisc{64, 63, 71};
inline constexpr Rgb kCloseDiscHovered{88, 87, 97};
inline constexpr Rgb kCross{255, 255, 255};
inline constexpr Rgb kBorder{92, 84, 107};
inline constexpr Rgb kPrimaryLabel{33, 20, 48};
inline constexpr Rgb kSecondaryHovered{61, 54, 77};
inline constexpr Rgb kCopiedText{125, 227, 163};
inline constexpr Rgb kCopyFailedText{255, 156, 161};

struct FontSpec {
  const char* families;
  int pixels;
  int weight;
};
inline constexpr FontSpec kBodyFont{kTextFamilies, 15, 500};
inline constexpr FontSpec kTitleFont{kTextFamilies, 13, 600};
inline constexpr FontSpec kSmallFont{kTextFamilies, 12, 400};
inline constexpr FontSpec kCodeFont{kCodeFamilies, 28, 700};
// How far a line's glyphs may reach out of its rectangle, in pixels.
inline constexpr int kInkReach = 8;

struct CaptionRequest {
  std::string key;
  std::string title;
  std::string text;
  std::string subtitle;
  bool auto_dismiss = false;
  bool reminder = false;
  std::uint64_t auto_dismiss_ms = 0;
};

// What the entries share with the popup thread, under the popup lock.
struct Shared {
  std::mutex lock;
  std::optional<CaptionRequest> pending;
  std::string finish_key;
  PopupTexts texts;
  CodeAlertQueue alerts;
};

Shared& shared();

// The C callbacks' state: the action callback and whether "sms:" alerts show.
extern std::atomic<vurn_win_popup_callback> g_callback;
extern std::atomic<bool> g_sms_allowed;

// GLib's monotonic clock in milliseconds.
std::int64_t tick_ms();
// Hands `work` to the popup thread; closures run in posting order.
void post(std::function<void()> work);
PopupTexts texts_copy();

void set_color(cairo_t* cr, const Rgb& c);
PangoFontDescription* font_description(const FontSpec& spec);
PangoLayout* text_layout(cairo_t* cr, const FontSpec& spec, const std::string& text);

enum class Align { start, center };

// One line in the rectangle, cut with an ellipsis; centred vertically when
// asked to centre.
void draw_line(cairo_t* cr, const FontSpec& spec, const std::string& text, const PopupRect& rect, const Rgb& color,
               Align align, bool middle = false);
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius);
// Clips the window to a rounded rectangle (corner ellipses of 2 × radius).
void apply_rounded_corners(GtkWidget* window, int width, int height, int radius);
// The monitor's work area under the pointer; the primary monitor's, then a
// fixed area, when that cannot be read. Reads the pointer's position from
// the display (a round trip) and, where `pointer` is given, stores it there
// (or nothing when it cannot be read).
PopupRect work_area_at_cursor(std::optional<PopupPoint>* pointer = nullptr);
// Whether the display has more than one monitor (read without a round trip).
bool several_monitors();
// Reads the pointer's position from the display (a round trip); nothing
// when it cannot be read.
std::optional<PopupPoint> pointer_position();
// Keeps *inside true while the pointer is over the toplevel `window` (its
// children included), from its enter and leave events; *inside must outlive
// the window.
void track_pointer(GtkWidget* window, bool* inside);
void set_wm_class(GtkWidget* window, const char* name);
void set_hand_cursor(GtkWidget* widget, bool hand);
// An override-redirect window that is always on top and never focused.
GtkWidget* popup_window();
// The surface a popup paints on and takes its mouse events from.
GtkWidget* popup_canvas(int width, int height, GCallback draw, GCallback motion, GCallback leave, GCallback release);
// Runs the action callback, if one is set.
void call_back(const std::string& action, const std::string& key);
int button_at(const std::vector<PopupButton>& buttons, int x, int y);
// The button under the pointer; repaints when it changed. -1 for none.
int track_hover(int& hovered, const std::vector<PopupButton>& buttons, double x, double y, GtkWidget* canvas);

}  // namespace vurn::platform::native::popup
