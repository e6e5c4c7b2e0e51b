#include "platform/popups/caption_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/popups/caption_body_view.h"
#include "platform/popups/popup_kit.h"
#include "platform/native/session.h"
#include "platform/clock/wall_clock.h"

namespace vurn::platform::native::popup {
namespace {

constexpr const char* kCaptionClass = "VurnWinCaptionHudV1";
constexpr int kArcRadius = 11;

struct Caption {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* canvas = nullptr;
  GtkWidget* scroller = nullptr;
  CaptionBodyView body;
  GtkWidget* picker = nullptr;
  guint animation = 0;
  guint session_check = 0;

  CaptionRequest current;
  std::int64_t start_tick = 0;
  CaptionCountdown countdown;
  bool picker_mode = false;
  int hovered = -1;
  bool pointer_in = false;  // kept by the window's crossing events
  CaptionLayout layout;
  int characters = 0;
  int revealed = 0;
  RevealShown shown;
  int alpha = -1;  // the window's opacity as last set, 0..255
  const FixedTexts* picker_texts = nullptr;  // the picker's entries
  int shape_width = 0;  // the size the rounded shape was cut for
  int shape_height = 0;
  PopupRect work_area;  // where the caption on screen was placed
  PopupPoint at;
  bool placed = false;
};

Caption* g_caption = nullptr;
// Captions whose display went away, kept: their windows were never
// destroyed, and their handlers still point into them.
std::vector<Caption*>* const g_retired = new std::vector<Caption*>();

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

// Moving a child lays the whole window out again, even to where it is.
void place_child(GtkWidget* fixed, GtkWidget* child, int x, int y) {
  int now_x = 0;
  int now_y = 0;
  gtk_container_child_get(GTK_CONTAINER(fixed), child, "x", &now_x, "y", &now_y, nullptr);
  if (now_x != x || now_y != y) gtk_fixed_move(GTK_FIXED(fixed), child, x, y);
}

void caption_hud_layout(Caption& c, const PopupRect& work_area) {
  const PopupTexts texts = texts_copy();
  CaptionLayoutInput input;
  input.work_area = work_area;
  input.has_subtitle = !c.current.subtitle.empty();
  input.body_empty = c.characters == 0;
  input.picker_mode = c.picker_mode;
  input.scroll_bar_width = scroll_bar_width(c);
  input.body_height_at = [&c](int width) { return c.body.height_at(width); };
  input.label_width = [&c](const std::string& label) { return small_label_width(c, label); };
  c.layout = layout_caption(input, texts);
  gtk_widget_set_size_request(c.canvas, c.layout.width, c.layout.height);
  // A scroll bar only when the text is taller than the body: the bar's own
  // minimum height must not grow a one-line body.
  const bool overflows = c.characters > 0 && input.body_height_at(std::max(c.layout.text_width, 1)) + 4 >
                                                 c.layout.body_height;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.scroller), GTK_POLICY_NEVER,
                                 overflows ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
  // The text as it wraps beside the scroll bar, if there is one.
  c.body.fit(std::max(c.layout.text_width - (overflows ? input.scroll_bar_width : 0), 1));
  place_child(c.fixed, c.scroller, c.layout.body.left, c.layout.body.top);
  gtk_widget_set_size_request(c.scroller, c.layout.body.width(), c.layout.body.height());
  place_child(c.fixed, c.picker, c.layout.picker.left, c.layout.picker.top);
  gtk_widget_set_size_request(c.picker, c.layout.picker.width(), -1);
  if (c.picker_mode) {
    gtk_widget_show(c.picker);
  } else {
    gtk_widget_hide(c.picker);
  }
}

// Repaints only the characters whose level moved; the scroll position stays.
void caption_reveal_step(Caption& c, std::int64_t elapsed) {
  const RevealPass pass = reveal_pass(c.characters, c.revealed, elapsed);
  c.revealed = pass.revealed;
  const std::vector<RevealChange> changes = c.shown.apply(pass);
  if (!changes.empty()) c.body.apply(changes);
}

// The toplevel's own opacity: the widget's would also repaint the whole
// window on every step of the fade.
void set_alpha(Caption& c, int alpha) {
  if (alpha == c.alpha) return;
  c.alpha = alpha;
  if (GdkWindow* window = gtk_widget_get_window(c.window)) gdk_window_set_opacity(window, alpha / 255.0);
}

// The countdown's arc around the close button, with its pen.
PopupRect countdown_area(const Caption& c) {
  const PopupRect& r = c.layout.buttons.front().rect;
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  return PopupRect{cx, cy, cx, cy}.grown(kArcRadius + 2);
}

// Whether a tick has nothing left to do until a finish starts the countdown:
// faded in, revealed, no countdown running and none to start on its own.
bool caption_at_rest(const Caption& c, std::int64_t elapsed) {
  return elapsed >= kFadeMs && c.revealed >= c.characters && !c.countdown.running() &&
         !(c.current.auto_dismiss && c.current.auto_dismiss_ms != 0);
}

gboolean on_caption_animation(gpointer);

void start_animation(Caption& c) { c.animation = g_timeout_add(32, &on_caption_animation, nullptr); }

gboolean on_caption_animation(gpointer) {
  Caption& c = *g_caption;
  if (!gtk_widget_get_visible(c.window)) return G_SOURCE_CONTINUE;
  const std::int64_t now = tick_ms();
  const std::int64_t elapsed = now - c.start_tick;
  set_alpha(c, fade_alpha(elapsed));
  caption_reveal_step(c, elapsed);
  if (c.countdown.tick(now, elapsed, c.pointer_in, c.picker_mode)) {
    c.animation = 0;  // popup_finish must not remove the source that runs
    popup_finish(c, "dismissed");
    return G_SOURCE_REMOVE;
  }
  if (c.countdown.running() && !c.layout.buttons.empty()) {
    const PopupRect area = countdown_area(c);
    gtk_widget_queue_draw_area(c.canvas, area.left, area.top, area.width(), area.height());
  }
  if (caption_at_rest(c, elapsed)) {
    c.animation = 0;  // started again by a finish
    return G_SOURCE_REMOVE;
  }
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

}  // namespace

void caption_hud_present() {
  Caption& c = *g_caption;
  // What the caption on screen shows around its body.
  const std::string title_before = c.current.title;
  const std::string subtitle_before = c.current.subtitle;
  const std::vector<PopupButton> buttons_before = c.layout.buttons;
  const bool arc_before = c.countdown.running();
  const int hovered_before = c.hovered;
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
  c.shown.reset(c.characters);
  c.body.set_text(body);
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(c.scroller)), 0);

  const PopupTexts texts = texts_copy();
  const FixedTexts& fixed = fixed_texts(texts.slots[0]);
  if (c.picker_texts != &fixed) {
    c.picker_texts = &fixed;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c.picker));
    for (const char* entry : fixed.picker) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.picker), entry);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(c.picker), 0);

  c.start_tick = tick_ms();
  c.countdown = CaptionCountdown(c.current.auto_dismiss, c.current.auto_dismiss_ms, c.start_tick);
  set_alpha(c, 0);
  // A caption shown in place of another on a display with one monitor keeps
  // the work area read for the one before, and stays where it is when its
  // size is the same.
  const bool in_place = c.placed && gtk_widget_get_visible(c.window);
  const bool read_area = !in_place || several_monitors();
  std::optional<PopupPoint> pointer;
  if (read_area) c.work_area = work_area_at_cursor(&pointer);
  caption_hud_layout(c, c.work_area);
  const PopupPoint at = caption_position(c.work_area, c.layout.width, c.layout.height);
  const bool resized = c.layout.width != c.shape_width || c.layout.height != c.shape_height;
  const bool moved = !in_place || resized || at != c.at;
  if (moved) {
    gtk_window_move(GTK_WINDOW(c.window), at.x, at.y);
    gtk_window_resize(GTK_WINDOW(c.window), c.layout.width, c.layout.height);
  }
  gtk_widget_show(c.window);
  if (moved) gtk_window_move(GTK_WINDOW(c.window), at.x, at.y);
  if (resized) {
    c.shape_width = c.layout.width;
    c.shape_height = c.layout.height;
    apply_rounded_corners(c.window, c.layout.width, c.layout.height, 14);
  }
  c.at = at;
  c.placed = true;
  // A window shown or moved under a resting pointer may get no enter event;
  // one left where it was keeps what its crossing events told.
  if (moved) {
    if (!read_area) pointer = pointer_position();
    const PopupRect rect{at.x, at.y, at.x + c.layout.width, at.y + c.layout.height};
    c.pointer_in = pointer && rect.contains(pointer->x, pointer->y);
  }
  // The body has painted itself; the rest is painted again where it changed.
  if (moved || c.current.title != title_before || c.current.subtitle != subtitle_before ||
      c.layout.buttons != buttons_before) {
    gtk_widget_queue_draw(c.window);
  } else {
    if (arc_before && !c.layout.buttons.empty()) {
      const PopupRect area = countdown_area(c);
      gtk_widget_queue_draw_area(c.canvas, area.left, area.top, area.width(), area.height());
    }
    if (hovered_before >= 0 && hovered_before < static_cast<int>(c.layout.buttons.size())) {
      const PopupRect area = c.layout.buttons[static_cast<std::size_t>(hovered_before)].rect.grown(kInkReach);
      gtk_widget_queue_draw_area(c.canvas, area.left, area.top, area.width(), area.height());
    }
  }
  c.session_check = g_timeout_add(500, &on_caption_session_check, nullptr);
  start_animation(c);
  if (c.animation == 0) popup_finish(c, "dismissed");
}

void caption_finish_posted() {
  Caption& c = *g_caption;
  {
    std::lock_guard held(shared().lock);
    if (c.countdown.running() || c.current.key.empty() || shared().finish_key != c.current.key ||
        !gtk_widget_get_visible(c.window)) {
      return;
    }
    c.countdown.finish(tick_ms());
  }
  // The timer rests once the caption is revealed: the countdown needs it.
  if (c.animation == 0) {
    start_animation(c);
    if (c.animation == 0) popup_finish(c, "dismissed");
  }
}

namespace {

// Paints what meets the area being redrawn: a redraw of the body or of the
// countdown's arc lays out none of the other texts.
gboolean on_caption_draw(GtkWidget*, cairo_t* cr, gpointer) {
  Caption& c = *g_caption;
  GdkRectangle clip{};
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
  const PopupRect dirty{clip.x, clip.y, clip.x + clip.width, clip.y + clip.height};
  const int w = c.layout.width;
  set_color(cr, kBackground);
  cairo_paint(cr);
  const PopupRect title_rect{16, 14, w - 42, 34};
  if (title_rect.grown(kInkReach).intersects(dirty)) {
    const std::string title = c.current.title.empty() ? "VURN" : c.current.title;
    draw_line(cr, kTitleFont, title, title_rect, kAccent, Align::start);
  }
  const PopupRect subtitle_rect{16, 36, w - 16, 54};
  if (!c.current.subtitle.empty() && subtitle_rect.grown(kInkReach).intersects(dirty)) {
    draw_line(cr, kSmallFont, c.current.subtitle, subtitle_rect, kSecondaryText, Align::start);
  }
  for (std::size_t i = 0; i < c.layout.buttons.size(); ++i) {
    const PopupButton& button = c.layout.buttons[i];
    const bool hovered = c.hovered == static_cast<int>(i);
    const PopupRect& r = button.rect;
    if (!r.grown(kInkReach).intersects(dirty)) continue;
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
  if (c.countdown.running() && !c.layout.buttons.empty() && countdown_area(c).intersects(dirty)) {
    const PopupRect& r = c.layout.buttons.front().rect;
    const double fraction = static_cast<double>(c.countdown.remaining_ms()) / kCountdownMs;
    set_color(cr, kAccent);
    cairo_set_line_width(cr, 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, (r.left + r.right) / 2, (r.top + r.bottom) / 2, kArcRadius, -G_PI / 2,
              -G_PI / 2 + fraction * 2 * G_PI);
    cairo_stroke(cr);
  }
  return FALSE;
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
    caption_hud_layout(c, work_area_at_cursor());
    gtk_widget_queue_draw(c.window);
  } else if (action == "confirm") {
    popup_finish(c, picker_action(gtk_combo_box_get_active(GTK_COMBO_BOX(c.picker)), unix_now_ms()));
  } else {
    popup_finish(c, action);
  }
  return TRUE;
}

void create_caption() {
  auto* c = new Caption();
  c->window = popup_window();
  track_pointer(c->window, &c->pointer_in);
  c->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(c->window), c->fixed);
  c->canvas = popup_canvas(480, 128, G_CALLBACK(&on_caption_draw), G_CALLBACK(&on_caption_motion),
                           G_CALLBACK(&on_caption_leave), G_CALLBACK(&on_caption_release));
  gtk_fixed_put(GTK_FIXED(c->fixed), c->canvas, 0, 0);

  c->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c->scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(c->scroller), FALSE);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(c->scroller), 0);
  GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(viewport), c->body.create());
  gtk_container_add(GTK_CONTAINER(c->scroller), viewport);
  gtk_fixed_put(GTK_FIXED(c->fixed), c->scroller, 16, 64);

  c->picker = gtk_combo_box_text_new();
  gtk_widget_set_can_focus(c->picker, FALSE);
  gtk_fixed_put(GTK_FIXED(c->fixed), c->picker, 16, 100);
  gtk_widget_show_all(c->fixed);
  gtk_widget_hide(c->picker);
  set_wm_class(c->window, kCaptionClass);
  // An override-redirect window has no window manager to answer a frame's
  // sync: without this, every painted frame asks the X server whether one
  // supports it.
  GdkWindow* gdk_window = gtk_widget_get_window(c->window);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gdk_x11_window_set_frame_sync_enabled(gdk_window, FALSE);
    // Each step of the fade sets the window's opacity, and the display
    // would report every change back as an event that wakes this thread.
    // No window manager sets a property of this override-redirect window,
    // and nothing here waits for one (as a server-time query would).
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, GDK_WINDOW_XID(gdk_window), &attributes) != 0) {
      XSelectInput(display, GDK_WINDOW_XID(gdk_window), attributes.your_event_mask & ~PropertyChangeMask);
    }
  }
  g_caption = c;
}

}  // namespace

CaptionWidgets create_caption_window() {
  create_caption();
  return {g_caption->window, g_caption->body.widget(), g_caption->picker};
}

void retire_caption_window() {
  if (g_caption == nullptr) return;
  stop_caption_timers(*g_caption);
  g_retired->push_back(g_caption);
}

void caption_dismiss() { popup_finish(*g_caption, "dismissed"); }

void caption_refresh_texts() {
  Caption& c = *g_caption;
  if (!gtk_widget_get_visible(c.window)) return;
  caption_hud_layout(c, work_area_at_cursor());
  gtk_widget_queue_draw(c.window);
}

}  // namespace vurn::platform::native::popup
