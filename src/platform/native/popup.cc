#include "platform/native/popup.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/native/caption_model.h"
#include "platform/native/code_alert_queue.h"
#include "platform/native/popup_texts.h"
#include "platform/native/session.h"
#include "platform/secure_wipe.h"
#include "platform/thread_name.h"
#include "platform/wall_clock.h"

namespace vurn::platform::native {
namespace {

constexpr const char* kCaptionClass = "VurnWinCaptionHudV1";
constexpr const char* kAlertClass = "VurnWinCodeAlertV1";
constexpr const char* kTextFamilies = "Microsoft YaHei UI, Noto Sans CJK SC, WenQuanYi Micro Hei, sans";
constexpr const char* kCodeFamilies = "Consolas, DejaVu Sans Mono, monospace";
constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

constexpr Rgb kBackground{33, 32, 40};
constexpr Rgb kAccent{209, 173, 247};
constexpr Rgb kAccentHovered{224, 196, 252};
constexpr Rgb kSecondaryText{184, 176, 201};
constexpr Rgb kLabelText{242, 240, 250};
constexpr Rgb kButton{58, 57, 65};
constexpr Rgb kButtonHovered{85, 83, 94};
constexpr Rgb kCloseDisc{64, 63, 71};
constexpr Rgb kCloseDiscHovered{88, 87, 97};
constexpr Rgb kCross{255, 255, 255};
constexpr Rgb kBorder{92, 84, 107};
constexpr Rgb kPrimaryLabel{33, 20, 48};
constexpr Rgb kSecondaryHovered{61, 54, 77};
constexpr Rgb kCopiedText{125, 227, 163};
constexpr Rgb kCopyFailedText{255, 156, 161};

struct FontSpec {
  const char* families;
  int pixels;
  int weight;
};
constexpr FontSpec kBodyFont{kTextFamilies, 15, 500};
constexpr FontSpec kTitleFont{kTextFamilies, 13, 600};
constexpr FontSpec kSmallFont{kTextFamilies, 12, 400};
constexpr FontSpec kCodeFont{kCodeFamilies, 28, 700};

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

Shared& shared() {
  static Shared* state = new Shared();  // the popup thread outlives static destruction
  return *state;
}

std::atomic<vurn_win_popup_callback> g_callback{nullptr};
std::atomic<bool> g_sms_allowed{true};

// Written once by the popup thread before it reports ready.
std::atomic<GtkWidget*> g_caption_window{nullptr};
std::atomic<GtkWidget*> g_body{nullptr};
std::atomic<GtkWidget*> g_picker{nullptr};
std::atomic<GtkWidget*> g_alert_window{nullptr};

std::once_flag g_start_once;
std::mutex g_start_lock;
std::condition_variable g_start_condition;
bool g_ready = false;

std::int64_t tick_ms() { return g_get_monotonic_time() / 1000; }

// Hands `work` to the popup thread; closures run in posting order.
void post(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

PopupTexts texts_copy() {
  std::lock_guard held(shared().lock);
  return shared().texts;
}

void set_color(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0); }

PangoFontDescription* font_description(const FontSpec& spec) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, spec.families);
  pango_font_description_set_absolute_size(font, spec.pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(spec.weight));
  return font;
}

PangoLayout* text_layout(cairo_t* cr, const FontSpec& spec, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = font_description(spec);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

enum class Align { start, center };

// One line in the rectangle, cut with an ellipsis; centred vertically when
// asked to centre.
void draw_line(cairo_t* cr, const FontSpec& spec, const std::string& text, const PopupRect& rect, const Rgb& color,
               Align align, bool middle = false) {
  if (rect.width() <= 0) return;
  PangoLayout* layout = text_layout(cr, spec, text);
  pango_layout_set_width(layout, rect.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_alignment(layout, align == Align::center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  const double top = middle ? rect.top + (rect.height() - height) / 2.0 : rect.top;
  set_color(cr, color);
  cairo_move_to(cr, rect.left, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Clips the window to a rounded rectangle (corner ellipses of 2 × radius).
void apply_rounded_corners(GtkWidget* window, int width, int height, int radius) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  rounded_rect(cr, 0, 0, width, height, radius);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

// The monitor's work area under the pointer; the primary monitor's, then a
// fixed area, when that cannot be read.
PopupRect work_area_at_cursor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return kFallbackWorkArea;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return kFallbackWorkArea;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return kFallbackWorkArea;
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

bool pointer_inside(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  if (seat == nullptr) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return false;
  int px = 0;
  int py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  const int w = gtk_widget_get_allocated_width(window);
  const int h = gtk_widget_get_allocated_height(window);
  return px >= x && px < x + w && py >= y && py < y + h;
}

void set_wm_class(GtkWidget* window, const char* name) {
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
  XSetClassHint(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), &hint);
}

void set_hand_cursor(GtkWidget* widget, bool hand) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// An override-redirect window that is always on top and never focused.
GtkWidget* popup_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  return window;
}

// The surface a popup paints on and takes its mouse events from.
GtkWidget* popup_canvas(int width, int height, GCallback draw, GCallback motion, GCallback leave,
                        GCallback release) {
  GtkWidget* canvas = gtk_drawing_area_new();
  gtk_widget_set_size_request(canvas, width, height);
  gtk_widget_add_events(canvas, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(canvas, "draw", draw, nullptr);
  g_signal_connect(canvas, "motion-notify-event", motion, nullptr);
  g_signal_connect(canvas, "leave-notify-event", leave, nullptr);
  g_signal_connect(canvas, "button-release-event", release, nullptr);
  return canvas;
}

void call_back(const std::string& action, const std::string& key) {
  if (vurn_win_popup_callback callback = g_callback.load()) callback(action.c_str(), key.c_str());
}

// ---- The caption window ----

struct Caption {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* canvas = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* picker = nullptr;
  GtkTextTag* levels[17] = {};
  guint animation = 0;
  guint session_check = 0;

  CaptionRequest current;
  std::int64_t start_tick = 0;
  CaptionCountdown countdown;
  bool picker_mode = false;
  int hovered = -1;
  CaptionLayout layout;
  int characters = 0;
  int revealed = 0;
};

Caption* g_caption = nullptr;

void stop_caption_timers(Caption& c) {
  if (c.animation != 0) g_source_remove(c.animation);
  if (c.session_check != 0) g_source_remove(c.session_check);
  c.animation = 0;
  c.session_check = 0;
}

void popup_finish(Caption& c, const std::string& action) {
  stop_caption_timers(c);
  c.countdown.clear();
  c.hovered = -1;
  gtk_widget_hide(c.window);
  const std::string key = std::move(c.current.key);
  c.current.key.clear();
  if (!key.empty()) call_back(action, key);
}

int body_height_at(Caption& c, int width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(c.body, nullptr);
  PangoFontDescription* font = font_description(kBodyFont);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  GtkTextIter start;
  GtkTextIter end;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.body));
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  pango_layout_set_text(layout, text, -1);
  g_free(text);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

int small_label_width(Caption& c, const std::string& label) {
  PangoLayout* layout = gtk_widget_create_pango_layout(c.canvas, nullptr);
  PangoFontDescription* font = font_description(kSmallFont);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, label.c_str(), -1);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w;
}

int scroll_bar_width(Caption& c) {
  GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(c.scroller));
  if (bar == nullptr) return 0;
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(bar, &minimum, &natural);
  return natural;
}

void caption_hud_layout(Caption& c) {
  const PopupTexts texts = texts_copy();
  CaptionLayoutInput input;
  input.work_area = work_area_at_cursor();
  input.has_subtitle = !c.current.subtitle.empty();
  input.body_empty = c.characters == 0;
  input.picker_mode = c.picker_mode;
  input.scroll_bar_width = scroll_bar_width(c);
  input.body_height_at = [&c](int width) { return body_height_at(c, width); };
  input.label_width = [&c](const std::string& label) { return small_label_width(c, label); };
  c.layout = layout_caption(input, texts);
  gtk_widget_set_size_request(c.canvas, c.layout.width, c.layout.height);
  // A scroll bar only when the text is taller than the body: the bar's own
  // minimum height must not grow a one-line body.
  const bool overflows = c.characters > 0 && input.body_height_at(std::max(c.layout.text_width, 1)) + 4 >
                                                 c.layout.body_height;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.scroller), GTK_POLICY_NEVER,
                                 overflows ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
  gtk_fixed_move(GTK_FIXED(c.fixed), c.scroller, c.layout.body.left, c.layout.body.top);
  gtk_widget_set_size_request(c.scroller, c.layout.body.width(), c.layout.body.height());
  gtk_fixed_move(GTK_FIXED(c.fixed), c.picker, c.layout.picker.left, c.layout.picker.top);
  gtk_widget_set_size_request(c.picker, c.layout.picker.width(), -1);
  if (c.picker_mode) {
    gtk_widget_show(c.picker);
  } else {
    gtk_widget_hide(c.picker);
  }
}

void color_range(Caption& c, int start, int end, int level) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.body));
  GtkTextIter from;
  GtkTextIter to;
  gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
  gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
  gtk_text_buffer_remove_all_tags(buffer, &from, &to);
  gtk_text_buffer_apply_tag(buffer, c.levels[level], &from, &to);
}

void caption_reveal_step(Caption& c, std::int64_t elapsed) {
  const RevealPass pass = reveal_pass(c.characters, c.revealed, elapsed);
  if (pass.ranges.empty()) return;
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(c.scroller));
  const double position = gtk_adjustment_get_value(adjustment);
  for (const RevealRange& range : pass.ranges) color_range(c, range.start, range.end, range.level);
  c.revealed = pass.revealed;
  gtk_adjustment_set_value(adjustment, position);
}

gboolean on_caption_animation(gpointer) {
  Caption& c = *g_caption;
  if (!gtk_widget_get_visible(c.window)) return G_SOURCE_CONTINUE;
  const std::int64_t now = tick_ms();
  const std::int64_t elapsed = now - c.start_tick;
  gtk_widget_set_opacity(c.window, fade_alpha(elapsed) / 255.0);
  caption_reveal_step(c, elapsed);
  if (c.countdown.tick(now, elapsed, pointer_inside(c.window), c.picker_mode)) {
    c.animation = 0;  // popup_finish must not remove the source that runs
    popup_finish(c, "dismissed");
    return G_SOURCE_REMOVE;
  }
  if (c.countdown.running()) gtk_widget_queue_draw(c.canvas);
  return G_SOURCE_CONTINUE;
}

gboolean on_caption_session_check(gpointer) {
  Caption& c = *g_caption;
  if (vurn_win_session_unavailable()) {
    c.session_check = 0;
    popup_finish(c, "dismissed");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void caption_hud_present() {
  Caption& c = *g_caption;
  {
    std::lock_guard held(shared().lock);
    if (!shared().pending) return;
    c.current = *shared().pending;
  }
  if (vurn_win_session_unavailable()) {
    popup_finish(c, "dismissed");
    return;
  }
  stop_caption_timers(c);
  c.hovered = -1;
  c.picker_mode = false;
  c.revealed = 0;
  const CaptionBody body = caption_body(c.current.text);
  c.characters = static_cast<int>(body.ends.size()) - 1;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.body));
  gtk_text_buffer_set_text(buffer, body.text.c_str(), -1);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_apply_tag(buffer, c.levels[0], &start, &end);
  gtk_text_buffer_place_cursor(buffer, &start);

  const PopupTexts texts = texts_copy();
  const FixedTexts& fixed = fixed_texts(texts.slots[0]);
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c.picker));
  for (const char* entry : fixed.picker) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.picker), entry);
  gtk_combo_box_set_active(GTK_COMBO_BOX(c.picker), 0);

  c.start_tick = tick_ms();
  c.countdown = CaptionCountdown(c.current.auto_dismiss, c.current.auto_dismiss_ms, c.start_tick);
  gtk_widget_set_opacity(c.window, 0.0);
  caption_hud_layout(c);
  const PopupPoint at = caption_position(work_area_at_cursor(), c.layout.width, c.layout.height);
  gtk_window_move(GTK_WINDOW(c.window), at.x, at.y);
  gtk_window_resize(GTK_WINDOW(c.window), c.layout.width, c.layout.height);
  gtk_widget_show(c.window);
  gtk_window_move(GTK_WINDOW(c.window), at.x, at.y);
  apply_rounded_corners(c.window, c.layout.width, c.layout.height, 14);
  gtk_widget_queue_draw(c.window);
  c.session_check = g_timeout_add(500, &on_caption_session_check, nullptr);
  c.animation = g_timeout_add(32, &on_caption_animation, nullptr);
  if (c.animation == 0) popup_finish(c, "dismissed");
}

void caption_finish_posted() {
  Caption& c = *g_caption;
  std::lock_guard held(shared().lock);
  if (c.countdown.running() || c.current.key.empty() || shared().finish_key != c.current.key ||
      !gtk_widget_get_visible(c.window)) {
    return;
  }
  c.countdown.finish(tick_ms());
}

gboolean on_caption_draw(GtkWidget*, cairo_t* cr, gpointer) {
  Caption& c = *g_caption;
  const PopupTexts texts = texts_copy();
  const int w = c.layout.width;
  set_color(cr, kBackground);
  cairo_paint(cr);
  const std::string title = c.current.title.empty() ? "VURN" : c.current.title;
  draw_line(cr, kTitleFont, title, {16, 14, w - 42, 34}, kAccent, Align::start);
  if (!c.current.subtitle.empty()) {
    draw_line(cr, kSmallFont, c.current.subtitle, {16, 36, w - 16, 54}, kSecondaryText, Align::start);
  }
  for (std::size_t i = 0; i < c.layout.buttons.size(); ++i) {
    const PopupButton& button = c.layout.buttons[i];
    const bool hovered = c.hovered == static_cast<int>(i);
    const PopupRect& r = button.rect;
    if (button.action == "close") {
      set_color(cr, hovered ? kCloseDiscHovered : kCloseDisc);
      rounded_rect(cr, r.left + 3, r.top + 3, r.width() - 6, r.height() - 6, 11);
      cairo_fill(cr);
      const int cx = (r.left + r.right) / 2;
      const int cy = (r.top + r.bottom) / 2;
      set_color(cr, kCross);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, cx - 5, cy - 5);
      cairo_line_to(cr, cx + 6, cy + 6);
      cairo_move_to(cr, cx - 5, cy + 5);
      cairo_line_to(cr, cx + 6, cy - 6);
      cairo_stroke(cr);
      continue;
    }
    set_color(cr, hovered ? kButtonHovered : kButton);
    rounded_rect(cr, r.left, r.top, r.width(), r.height(), 7);
    cairo_fill(cr);
    draw_line(cr, kSmallFont, button.label, r, kLabelText, Align::center, true);
  }
  if (c.countdown.running() && !c.layout.buttons.empty()) {
    const PopupRect& r = c.layout.buttons.front().rect;
    const double fraction = static_cast<double>(c.countdown.remaining_ms()) / kCountdownMs;
    set_color(cr, kAccent);
    cairo_set_line_width(cr, 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, (r.left + r.right) / 2, (r.top + r.bottom) / 2, 11, -G_PI / 2, -G_PI / 2 + fraction * 2 * G_PI);
    cairo_stroke(cr);
  }
  return FALSE;
}

int button_at(const std::vector<PopupButton>& buttons, int x, int y) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].rect.contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

// The button under the pointer; repaints when it changed. -1 for none.
int track_hover(int& hovered, const std::vector<PopupButton>& buttons, double x, double y, GtkWidget* canvas) {
  const int now = button_at(buttons, static_cast<int>(x), static_cast<int>(y));
  if (now != hovered) {
    hovered = now;
    gtk_widget_queue_draw(canvas);
  }
  return now;
}

gboolean on_caption_motion(GtkWidget* widget, GdkEventMotion* event, gpointer) {
  Caption& c = *g_caption;
  set_hand_cursor(widget, track_hover(c.hovered, c.layout.buttons, event->x, event->y, c.canvas) >= 0);
  return FALSE;
}

gboolean on_caption_leave(GtkWidget*, GdkEventCrossing*, gpointer) {
  Caption& c = *g_caption;
  track_hover(c.hovered, {}, 0, 0, c.canvas);
  return FALSE;
}

gboolean on_caption_release(GtkWidget*, GdkEventButton* event, gpointer) {
  Caption& c = *g_caption;
  if (event->button != 1) return FALSE;
  const int index = button_at(c.layout.buttons, static_cast<int>(event->x), static_cast<int>(event->y));
  if (index < 0) return FALSE;
  const std::string action = c.layout.buttons[static_cast<std::size_t>(index)].action;
  if (action == "later" || action == "cancel") {
    c.picker_mode = action == "later";
    c.hovered = -1;
    caption_hud_layout(c);
    gtk_widget_queue_draw(c.window);
  } else if (action == "confirm") {
    popup_finish(c, picker_action(gtk_combo_box_get_active(GTK_COMBO_BOX(c.picker)), unix_now_ms()));
  } else {
    popup_finish(c, action);
  }
  return TRUE;
}

GtkCssProvider* popup_css() {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = std::string(
                                "textview, textview text { background-color: rgb(33,32,40); }\n"
                                "textview { font-family: ") +
                            kTextFamilies + "; font-size: 15px; font-weight: 500; }\n";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  return css;
}

bool create_caption(GtkCssProvider* css) {
  auto* c = new Caption();
  c->window = popup_window();
  c->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(c->window), c->fixed);
  c->canvas = popup_canvas(480, 128, G_CALLBACK(&on_caption_draw), G_CALLBACK(&on_caption_motion),
                           G_CALLBACK(&on_caption_leave), G_CALLBACK(&on_caption_release));
  gtk_fixed_put(GTK_FIXED(c->fixed), c->canvas, 0, 0);

  c->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c->scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(c->scroller), FALSE);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(c->scroller), 0);
  c->body = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(c->body), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(c->body), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(c->body), GTK_WRAP_WORD_CHAR);
  gtk_widget_set_can_focus(c->body, FALSE);
  gtk_style_context_add_provider(gtk_widget_get_style_context(c->body), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->body));
  for (int level = 0; level <= 16; ++level) {
    const Rgb color = reveal_color(level);
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0};
    c->levels[level] = gtk_text_buffer_create_tag(buffer, nullptr, "foreground-rgba", &rgba, nullptr);
  }
  gtk_container_add(GTK_CONTAINER(c->scroller), c->body);
  gtk_fixed_put(GTK_FIXED(c->fixed), c->scroller, 16, 64);

  c->picker = gtk_combo_box_text_new();
  gtk_widget_set_can_focus(c->picker, FALSE);
  gtk_fixed_put(GTK_FIXED(c->fixed), c->picker, 16, 100);
  gtk_widget_show_all(c->fixed);
  gtk_widget_hide(c->picker);
  set_wm_class(c->window, kCaptionClass);
  g_caption = c;
  return true;
}

// ---- The verification-code alert ----

struct ClipboardData {
  std::string code;
  std::uint64_t generation = 0;
};

struct Alert {
  GtkWidget* window = nullptr;
  GtkWidget* canvas = nullptr;
  guint expiry = 0;        // timer 3
  guint housekeeping = 0;  // timer 4
  guint clear_timer = 0;   // timer 5

  CodeAlertEntry current;
  std::string status;
  bool copied = false;
  int hovered = -1;
  int width = 384;
  std::vector<PopupButton> buttons;

  // The copy VURN put on CLIPBOARD; owned until the clear callback runs.
  std::uint64_t generation = 0;
  std::uint64_t remembered = 0;  // 0: no copy remembered
  bool owned = false;
  std::int64_t clear_deadline = 0;
};

Alert* g_alert = nullptr;

void remove_source(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void on_clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* held = static_cast<ClipboardData*>(data);
  if (info == 1) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>("secret"), 6);
    return;
  }
  gtk_selection_data_set_text(selection, held->code.c_str(), static_cast<gint>(held->code.size()));
}

void on_clipboard_clear(GtkClipboard*, gpointer data) {
  auto* held = static_cast<ClipboardData*>(data);
  if (g_alert != nullptr && held->generation == g_alert->generation) g_alert->owned = false;
  secure_wipe(held->code);
  delete held;
}

bool copy_code_to_clipboard(Alert& a, const std::string& code) {
  if (code.empty()) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, 1);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* data = new ClipboardData{code, ++a.generation};
  // An earlier copy's clear callback runs inside this call: it no longer
  // matches the generation, so ownership below is this copy's.
  const bool set = gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(count), &on_clipboard_get,
                                               &on_clipboard_clear, data) != FALSE;
  gtk_target_table_free(targets, count);
  if (!set) {
    secure_wipe(data->code);
    delete data;
    return false;
  }
  a.owned = true;
  a.remembered = a.generation;
  return true;
}

bool still_ours(const Alert& a) { return a.remembered != 0 && a.owned && a.remembered == a.generation; }

void forget_copy(Alert& a) {
  a.remembered = 0;
  a.clear_deadline = 0;
  remove_source(a.clear_timer);
}

void clear_code_clipboard(Alert& a) {
  if (a.remembered == 0) return;
  if (still_ours(a)) gtk_clipboard_clear(clipboard());
  forget_copy(a);
}

gboolean on_alert_housekeeping(gpointer);
gboolean on_alert_clear(gpointer);

void arm_clipboard_clear(Alert& a, std::int64_t deadline) {
  if (a.remembered == 0) return;
  a.clear_deadline = deadline;
  remove_source(a.clear_timer);
  a.clear_timer = g_timeout_add(static_cast<guint>(alert_interval_ms(deadline - unix_now_ms())), &on_alert_clear,
                                nullptr);
  if (a.housekeeping == 0) a.housekeeping = g_timeout_add(500, &on_alert_housekeeping, nullptr);
}

void code_alert_close(Alert& a, bool clear_clipboard, bool clear_queue) {
  remove_source(a.expiry);
  if (clear_clipboard) clear_code_clipboard(a);
  if (a.remembered == 0) remove_source(a.housekeeping);
  if (clear_queue) {
    std::lock_guard held(shared().lock);
    shared().alerts.clear();
  }
  wipe(a.current);
  a.current.id.clear();
  a.current.expires_at_ms = 0;
  a.status.clear();
  a.copied = false;
  a.hovered = -1;
  gtk_widget_hide(a.window);
}

gboolean on_alert_expiry(gpointer);

void code_alert_show_next() {
  Alert& a = *g_alert;
  if (vurn_win_session_unavailable()) {
    code_alert_close(a, true, true);
    return;
  }
  const std::int64_t now = unix_now_ms();
  if (!a.current.code.empty() && now < a.current.expires_at_ms && gtk_widget_get_visible(a.window)) return;
  PopupTexts texts;
  std::optional<CodeAlertEntry> next;
  {
    std::lock_guard held(shared().lock);
    texts = shared().texts;
    next = shared().alerts.take_next(now, g_sms_allowed.load());
  }
  if (!next) {
    code_alert_close(a, false, false);
    return;
  }
  wipe(a.current);
  a.current = std::move(*next);
  wipe(*next);
  const PopupRect rect = code_alert_rect(work_area_at_cursor());
  a.width = rect.width();
  a.buttons = {{{a.width - 40, 8, a.width - 12, 36}, "close", "\u00d7", false},
               {{24, 132, a.width - 24, 168}, "copy", texts.slots[4], true}};
  a.copied = copy_code_to_clipboard(a, a.current.code);
  if (a.copied) arm_clipboard_clear(a, a.current.expires_at_ms);
  a.status = a.copied ? texts.slots[5] : texts.slots[6];
  a.hovered = -1;
  gtk_widget_set_size_request(a.canvas, a.width, rect.height());
  gtk_window_move(GTK_WINDOW(a.window), rect.left, rect.top);
  gtk_window_resize(GTK_WINDOW(a.window), a.width, rect.height());
  gtk_widget_show(a.window);
  gtk_window_move(GTK_WINDOW(a.window), rect.left, rect.top);
  apply_rounded_corners(a.window, a.width, rect.height(), 12);
  gtk_widget_queue_draw(a.canvas);
  if (a.housekeeping == 0) a.housekeeping = g_timeout_add(500, &on_alert_housekeeping, nullptr);
  remove_source(a.expiry);
  a.expiry = g_timeout_add(static_cast<guint>(alert_interval_ms(a.current.expires_at_ms - now)), &on_alert_expiry,
                           nullptr);
}

gboolean on_alert_expiry(gpointer) {
  Alert& a = *g_alert;
  a.expiry = 0;
  code_alert_close(a, true, false);
  code_alert_show_next();
  return G_SOURCE_REMOVE;
}

gboolean on_alert_housekeeping(gpointer) {
  Alert& a = *g_alert;
  if (vurn_win_session_unavailable()) {
    a.housekeeping = 0;
    code_alert_close(a, true, true);
    return G_SOURCE_REMOVE;
  }
  const std::int64_t now = unix_now_ms();
  if (a.remembered != 0 && a.clear_deadline != 0 && now >= a.clear_deadline) clear_code_clipboard(a);
  if (gtk_widget_get_visible(a.window) && !a.current.code.empty() && now >= a.current.expires_at_ms) {
    code_alert_close(a, true, false);
    code_alert_show_next();
  } else if (!gtk_widget_get_visible(a.window) && a.remembered == 0) {
    a.housekeeping = 0;
    return G_SOURCE_REMOVE;
  }
  // Closing stops this timer by its id when nothing is remembered.
  return a.housekeeping != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_alert_clear(gpointer) {
  Alert& a = *g_alert;
  a.clear_timer = 0;
  clear_code_clipboard(a);
  if (a.remembered == 0 && !gtk_widget_get_visible(a.window)) remove_source(a.housekeeping);
  return G_SOURCE_REMOVE;
}

void code_alert_copy(Alert& a) {
  const PopupTexts texts = texts_copy();
  if (vurn_win_session_unavailable()) {
    code_alert_close(a, true, true);
    return;
  }
  if (is_sms_alert(a.current.id) && !g_sms_allowed.load()) {
    a.copied = false;
    a.status = texts.slots[6];
  } else {
    a.copied = copy_code_to_clipboard(a, a.current.code);
    if (a.copied) arm_clipboard_clear(a, a.current.expires_at_ms);
    a.status = a.copied ? texts.slots[5] : texts.slots[6];
  }
  gtk_widget_queue_draw(a.canvas);
}

gboolean on_alert_draw(GtkWidget*, cairo_t* cr, gpointer) {
  Alert& a = *g_alert;
  const PopupTexts texts = texts_copy();
  const int w = a.width;
  const int h = 204;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  set_color(cr, kBackground);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  rounded_rect(cr, 0.5, 0.5, w - 1, h - 1, 12);
  set_color(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const std::string source = a.current.source.empty() ? texts.slots[9] : a.current.source;
  draw_line(cr, kTitleFont, texts.slots[7] + source + texts.slots[8], {16, 14, w - 42, 34}, kLabelText, Align::start);
  {
    const std::string description = a.current.description.empty() ? texts.slots[10] : a.current.description;
    PangoLayout* layout = text_layout(cr, kSmallFont, description);
    pango_layout_set_width(layout, (w - 36) * PANGO_SCALE);
    pango_layout_set_height(layout, 34 * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    set_color(cr, kSecondaryText);
    cairo_move_to(cr, 18, 42);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  draw_line(cr, kCodeFont, a.current.code, {18, 78, w - 18, 124}, kLabelText, Align::center, true);
  for (std::size_t i = 0; i < a.buttons.size(); ++i) {
    const PopupButton& button = a.buttons[i];
    const bool hovered = a.hovered == static_cast<int>(i);
    const PopupRect& r = button.rect;
    if (button.primary) {
      set_color(cr, hovered ? kAccentHovered : kAccent);
      rounded_rect(cr, r.left, r.top, r.width(), r.height(), 9);
      cairo_fill(cr);
      draw_line(cr, kTitleFont, button.label, r, kPrimaryLabel, Align::center, true);
    } else {
      if (hovered) {
        set_color(cr, kSecondaryHovered);
        rounded_rect(cr, r.left, r.top, r.width(), r.height(), 6);
        cairo_fill(cr);
      }
      draw_line(cr, kTitleFont, button.label, r, hovered ? kLabelText : kSecondaryText, Align::center, true);
    }
  }
  if (!a.status.empty()) {
    draw_line(cr, kSmallFont, a.status, {18, 174, w - 18, 196}, a.copied ? kCopiedText : kCopyFailedText,
              Align::center, true);
  }
  return FALSE;
}

gboolean on_alert_motion(GtkWidget*, GdkEventMotion* event, gpointer) {
  Alert& a = *g_alert;
  track_hover(a.hovered, a.buttons, event->x, event->y, a.canvas);
  return FALSE;
}

gboolean on_alert_leave(GtkWidget*, GdkEventCrossing*, gpointer) {
  Alert& a = *g_alert;
  track_hover(a.hovered, {}, 0, 0, a.canvas);
  return FALSE;
}

gboolean on_alert_release(GtkWidget*, GdkEventButton* event, gpointer) {
  Alert& a = *g_alert;
  if (event->button != 1) return FALSE;
  const int index = button_at(a.buttons, static_cast<int>(event->x), static_cast<int>(event->y));
  if (index < 0) return FALSE;
  if (a.buttons[static_cast<std::size_t>(index)].action == "close") {
    code_alert_close(a, false, false);
    code_alert_show_next();
  } else {
    code_alert_copy(a);
  }
  return TRUE;
}

bool create_alert() {
  auto* a = new Alert();
  a->window = popup_window();
  a->canvas = popup_canvas(384, 204, G_CALLBACK(&on_alert_draw), G_CALLBACK(&on_alert_motion),
                           G_CALLBACK(&on_alert_leave), G_CALLBACK(&on_alert_release));
  gtk_container_add(GTK_CONTAINER(a->window), a->canvas);
  gtk_widget_show(a->canvas);
  set_wm_class(a->window, kAlertClass);
  g_alert = a;
  return true;
}

// ---- The popup thread ----

void report_ready() {
  std::lock_guard held(g_start_lock);
  g_ready = true;
  g_start_condition.notify_all();
}

void popup_thread_main() {
  set_current_thread_name("vurn-popup");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    report_ready();  // no display: no window, and every show answers 0
    return;
  }
  // GDK ends the process when the X connection is lost; the service goes
  // on without popups instead.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler([](Display*) -> int { return 0; });
    XSetIOErrorExitHandler(
        GDK_DISPLAY_XDISPLAY(display), [](Display*, void*) { gtk_main_quit(); }, nullptr);
  }
  GtkCssProvider* css = popup_css();
  create_caption(css);
  create_alert();
  g_object_unref(css);
  g_caption_window.store(g_caption->window);
  g_body.store(g_caption->body);
  g_picker.store(g_caption->picker);
  g_alert_window.store(g_alert->window);
  report_ready();
  gtk_main();
  // The display is gone: no window exists any more, and every show answers 0.
  g_caption_window.store(nullptr);
  g_body.store(nullptr);
  g_picker.store(nullptr);
  g_alert_window.store(nullptr);
}

void popup_thread_ensure() {
  std::call_once(g_start_once, [] {
    try {
      std::thread(&popup_thread_main).detach();
    } catch (...) {
      report_ready();
    }
  });
  std::unique_lock held(g_start_lock);
  g_start_condition.wait_for(held, std::chrono::seconds(2), [] { return g_ready; });
}

}  // namespace

void prepare_display_threads() {
  XInitThreads();
  // Without a session bus GTK's accessibility bridge would launch one, with
  // daemons that outlive the service; a desktop with a bus keeps the bridge.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) ::setenv("NO_AT_BRIDGE", "1", 0);
  // The popups draw with cairo alone. GL's display hooks would block the
  // process's exit after a lost X connection.
  ::setenv("GDK_GL", "disable", 0);
}

}  // namespace vurn::platform::native

using namespace vurn::platform::native;

extern "C" {

std::int32_t vurn_win_caption_show(const char* key, const char* title, const char* text, std::int32_t auto_dismiss,
                                   const char* subtitle, std::int32_t reminder, std::uint64_t auto_dismiss_ms) {
  if (key == nullptr || text == nullptr || *text == '\0' || vurn_win_session_unavailable()) return 0;
  popup_thread_ensure();
  if (g_caption_window.load() == nullptr || g_body.load() == nullptr || g_picker.load() == nullptr) return 0;
  {
    std::lock_guard held(shared().lock);
    shared().pending = CaptionRequest{popup_text(key),      popup_text(title), popup_text(text), popup_text(subtitle),
                                      auto_dismiss != 0,    reminder != 0,     auto_dismiss_ms};
  }
  post(&caption_hud_present);
  return 1;
}

void vurn_win_caption_hide() {
  if (g_caption_window.load() == nullptr) return;
  post([] { popup_finish(*g_caption, "dismissed"); });
}

void vurn_win_caption_finish(const char* key) {
  if (key == nullptr || g_caption_window.load() == nullptr) return;
  std::lock_guard held(shared().lock);
  shared().finish_key = popup_text(key);
  post(&caption_finish_posted);
}

void vurn_win_popup_set_callback(vurn_win_popup_callback callback) { g_callback.store(callback); }

void vurn_win_popup_set_strings(const char* s0, const char* s1, const char* s2, const char* s3, const char* s4,
                                const char* s5, const char* s6, const char* s7, const char* s8, const char* s9,
                                const char* s10) {
  {
    std::lock_guard held(shared().lock);
    shared().texts.replace({s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10});
  }
  if (g_caption_window.load() != nullptr) {
    post([] {
      Caption& c = *g_caption;
      if (!gtk_widget_get_visible(c.window)) return;
      caption_hud_layout(c);
      gtk_widget_queue_draw(c.window);
    });
  }
  if (g_alert_window.load() != nullptr) {
    post([] {
      if (gtk_widget_get_visible(g_alert->window)) gtk_widget_queue_draw(g_alert->canvas);
    });
  }
}

std::int32_t vurn_win_code_alert_show(const char* id, const char* source, const char* description, const char* code,
                                      std::int64_t expires_at_ms) {
  if (id == nullptr || code == nullptr || *code == '\0' || vurn_win_session_unavailable()) return 0;
  popup_thread_ensure();
  if (g_alert_window.load() == nullptr) return 0;
  {
    CodeAlertEntry entry{std::string(id), popup_text(source), popup_text(description), popup_text(code),
                         expires_at_ms};
    std::lock_guard held(shared().lock);
    shared().alerts.push(std::move(entry));
    wipe(entry);
  }
  post(&code_alert_show_next);
  return 1;
}

void vurn_win_code_alert_hide() {
  if (g_alert_window.load() == nullptr) return;
  post([] { code_alert_close(*g_alert, true, true); });
}

bool vurn_win_set_sms_code_copy(std::int32_t enabled) { return g_sms_allowed.exchange(enabled != 0); }

}  // extern "C"
