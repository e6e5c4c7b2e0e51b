#include "platform/popups/code_alert_window.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/popups/popup_kit.h"
#include "platform/native/session.h"
#include "platform/protection/secure_wipe.h"
#include "platform/clock/wall_clock.h"

namespace vurn::platform::native::popup {
namespace {

constexpr const char* kAlertClass = "VurnWinCodeAlertV1";
constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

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
// Alerts whose display went away, kept: their windows were never destroyed,
// and their handlers still point into them.
std::vector<Alert*>* const g_retired = new std::vector<Alert*>();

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
  a.clear_timer =
      g_timeout_add(static_cast<guint>(alert_interval_ms(deadline - unix_now_ms())), &on_alert_clear, nullptr);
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

}  // namespace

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
  a.expiry =
      g_timeout_add(static_cast<guint>(alert_interval_ms(a.current.expires_at_ms - now)), &on_alert_expiry, nullptr);
}

namespace {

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
    draw_line(cr, kSmallFont, a.status, {18, 174, w - 18, 196}, a.copied ? kCopiedText : kCopyFailedText, Align::center,
              true);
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

}  // namespace

GtkWidget* create_code_alert_window() {
  create_alert();
  return g_alert->window;
}

void retire_code_alert_window() {
  if (g_alert == nullptr) return;
  remove_source(g_alert->expiry);
  remove_source(g_alert->housekeeping);
  remove_source(g_alert->clear_timer);
  g_retired->push_back(g_alert);
}

void code_alert_hide() { code_alert_close(*g_alert, true, true); }

void code_alert_refresh_texts() {
  if (gtk_widget_get_visible(g_alert->window)) gtk_widget_queue_draw(g_alert->canvas);
}

}  // namespace vurn::platform::native::popup
