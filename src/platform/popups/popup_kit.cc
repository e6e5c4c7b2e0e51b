/*
 * Holds the drawing, window and input helpers that popup windows are built from, and the state
 * other threads share with the popup thread. Entries on other threads write the mutex-guarded
 * block from shared() or the two atomics, then use post() to run a closure on GLib's default main
 * context, where GTK may be touched. Drawing goes from a FontSpec through font_description and
 * text_layout to draw_line, and mouse input goes through button_at and track_hover to a repaint.
 */
#include "platform/popups/popup_kit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace vurn::platform::native::popup {

Shared& shared() {
  static Shared* state = new Shared();  // the popup thread outlives static destruction
  return *state;
}

// Stays null until a callback is set, and call_back then does nothing.
std::atomic<vurn_win_popup_callback> g_callback{nullptr};
std::atomic<bool> g_sms_allowed{true};

// GLib counts microseconds, so 1,234,567 becomes 1234. The value suits intervals, not wall-clock
// times.
std::int64_t tick_ms() { return g_get_monotonic_time() / 1000; }

void post(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  // An idle source defaults to a priority below GTK's redraws; this one puts posted work level
  // with ordinary events. Sources of equal priority run in the order attached.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The context takes its own reference here, so ours can go. The closure is deleted by the
  // destroy notify when the source is removed.
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// The copy is finished before the lock is released, so the caller can draw from it without holding
// the lock.
PopupTexts texts_copy() {
  std::lock_guard held(shared().lock);
  return shared().texts;
}

void set_color(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0); }

PangoFontDescription* font_description(const FontSpec& spec) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, spec.families);
  // An absolute size is in device units and ignores the screen's DPI: 15 pixels become 15 × 1024 =
  // 15360 Pango units.
  pango_font_description_set_absolute_size(font, spec.pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(spec.weight));
  return font;
}

// The caller owns the layout and must unref it. The layout copies the font description, which is
// why that can be freed at once.
PangoLayout* text_layout(cairo_t* cr, const FontSpec& spec, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = font_description(spec);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

void draw_line(cairo_t* cr, const FontSpec& spec, const std::string& text, const PopupRect& rect, const Rgb& color,
               Align align, bool middle) {
  // Pango takes a negative width as no limit, so such a rectangle would get the whole text, uncut.
  if (rect.width() <= 0) return;
  PangoLayout* layout = text_layout(cr, spec, text);
  pango_layout_set_width(layout, rect.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // Keeps a line break inside the text from starting a second line.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_alignment(layout, align == Align::center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // With top 10, height 40 and text 20 high, the text starts at 10 + 20 / 2 = 20. Text taller than
  // the rectangle sticks out equally above and below.
  const double top = middle ? rect.top + (rect.height() - height) / 2.0 : rect.top;
  set_color(cr, color);
  cairo_move_to(cr, rect.left, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Only builds the path; the caller fills or strokes it. Cairo joins each arc to the next with a
// straight edge, so the arcs must stay in this clockwise order.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Keeps opposite corners from overlapping: a 100 × 20 box with radius 16 gets radius 10.
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void apply_rounded_corners(GtkWidget* window, int width, int height, int radius) {
  // A window shape has no partial coverage, so the mask has one bit per pixel and is filled
  // without antialiasing.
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

std::optional<PopupPoint> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  PopupPoint at;
  gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
  return at;
}

bool several_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && gdk_display_get_n_monitors(display) > 1;
}

// Falls back step by step: the monitor under the pointer, the primary one, then the fixed area,
// which also replaces an empty work area.
PopupRect work_area_at_cursor(std::optional<PopupPoint>* pointer) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return kFallbackWorkArea;
  const std::optional<PopupPoint> at = pointer_position();
  if (pointer != nullptr) *pointer = at;
  GdkMonitor* monitor = at ? gdk_display_get_monitor_at_point(display, at->x, at->y) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return kFallbackWorkArea;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return kFallbackWorkArea;
  // GDK gives origin and size, PopupRect takes edges: x 1920 with width 1280 gives left 1920 and
  // right 3200.
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

namespace {

gboolean on_pointer_crossing(GtkWidget*, GdkEventCrossing* event, gpointer inside) {
  // Moving onto a child window is still inside the toplevel.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  *static_cast<bool*>(inside) = event->type == GDK_ENTER_NOTIFY;
  // FALSE lets the event go on to other handlers.
  return FALSE;
}

}  // namespace

void track_pointer(GtkWidget* window, bool* inside) {
  gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window, "enter-notify-event", G_CALLBACK(&on_pointer_crossing), inside);
  g_signal_connect(window, "leave-notify-event", G_CALLBACK(&on_pointer_crossing), inside);
}

void set_wm_class(GtkWidget* window, const char* name) {
  // The X window exists only once the widget is realized, and the class hint needs its id.
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
  XSetClassHint(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), &hint);
}

void set_hand_cursor(GtkWidget* widget, bool hand) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  // A null cursor makes the window use its parent's again. GDK keeps its own reference to a set
  // cursor, so ours is dropped below.
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

GtkWidget* popup_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  return window;
}

// The handlers are connected with null user data, so they must find their state elsewhere. A
// drawing area does not select these mouse events by itself, hence the explicit mask.
GtkWidget* popup_canvas(int width, int height, GCallback draw, GCallback motion, GCallback leave, GCallback release) {
  GtkWidget* canvas = gtk_drawing_area_new();
  gtk_widget_set_size_request(canvas, width, height);
  gtk_widget_add_events(
      canvas, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(canvas, "draw", draw, nullptr);
  g_signal_connect(canvas, "motion-notify-event", motion, nullptr);
  g_signal_connect(canvas, "leave-notify-event", leave, nullptr);
  g_signal_connect(canvas, "button-release-event", release, nullptr);
  return canvas;
}

void call_back(const std::string& action, const std::string& key) {
  // Loads the pointer once, so the one tested is the one called even if another thread replaces it
  // meanwhile. The strings belong to the caller and are lent for the call.
  if (vurn_win_popup_callback callback = g_callback.load()) callback(action.c_str(), key.c_str());
}

// Where buttons overlap, the first in the list wins.
int button_at(const std::vector<PopupButton>& buttons, int x, int y) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].rect.contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

// Repaints only on a change, so motion within one button costs no redraw. The caller keeps
// `hovered` between events.
int track_hover(int& hovered, const std::vector<PopupButton>& buttons, double x, double y, GtkWidget* canvas) {
  const int now = button_at(buttons, static_cast<int>(x), static_cast<int>(y));
  if (now != hovered) {
    hovered = now;
    gtk_widget_queue_draw(canvas);
  }
  return now;
}

}  // namespace vurn::platform::native::popup
