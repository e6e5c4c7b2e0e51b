#include "platform/popups/caption_body_view.h"

#include <algorithm>
#include <cmath>

#include "platform/popups/popup_kit.h"
#include "platform/utf8_scan.h"

namespace vurn::platform::native::popup {
namespace {

// The text wraps this much short of the body's width, where a text view
// kept room for its cursor.
constexpr int kCursorRoom = 1;

int wrap_width(int body_width) { return std::max(body_width - kCursorRoom, 1); }

double pixels(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

}  // namespace

CaptionBodyView::~CaptionBodyView() {
  if (layout_ != nullptr) g_object_unref(layout_);
}

GtkWidget* CaptionBodyView::create() {
  area_ = gtk_drawing_area_new();
  g_signal_connect(area_, "draw", G_CALLBACK(&CaptionBodyView::on_draw), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(&CaptionBodyView::on_size_allocate), this);
  g_signal_connect_after(area_, "realize", G_CALLBACK(&CaptionBodyView::on_realize), nullptr);
  return area_;
}

void CaptionBodyView::set_text(const CaptionBody& body) {
  text_ = body.text;
  starts_.clear();
  for (std::size_t pos = 0; pos < text_.size(); pos += next_utf8(text_, pos).length) {
    starts_.push_back(static_cast<int>(pos));
  }
  starts_.push_back(static_cast<int>(text_.size()));
  levels_.assign(starts_.size() - 1, 0);
  if (layout_ == nullptr) {
    layout_ = gtk_widget_create_pango_layout(area_, nullptr);
    PangoFontDescription* font = font_description(kBodyFont);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(layout_, text_.c_str(), static_cast<int>(text_.size()));
  width_ = -1;
  gtk_widget_queue_draw(area_);
}

int CaptionBodyView::height_at(int width) {
  shape(width);
  return height_;
}

void CaptionBodyView::fit(int width) {
  shape(wrap_width(width));
  int requested = 0;
  gtk_widget_get_size_request(area_, nullptr, &requested);
  if (requested != height_) gtk_widget_set_size_request(area_, -1, height_);
}

// Lays the text out at `width` and keeps where each line and character went.
void CaptionBodyView::shape(int width) {
  if (layout_ == nullptr || width == width_) return;
  width_ = width;
  pango_layout_set_width(layout_, std::max(width, 1) * PANGO_SCALE);
  int w = 0;
  pango_layout_get_pixel_size(layout_, &w, &height_);
  lines_.clear();
  boxes_.assign(levels_.size(), Box{});
  PangoLayoutIter* iter = pango_layout_get_iter(layout_);
  int next = 0;  // the first character not yet placed
  const int characters = static_cast<int>(levels_.size());
  do {
    Line line;
    line.line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical{};
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    line.left = pixels(logical.x);
    line.right = pixels(logical.x + logical.width);
    line.top = pixels(logical.y);
    line.bottom = pixels(logical.y + logical.height);
    line.baseline = pixels(pango_layout_iter_get_baseline(iter));
    const int start = line.line->start_index;
    const int end = start + line.line->length;
    while (next < characters && starts_[static_cast<std::size_t>(next)] < start) ++next;
    line.first = next;
    const int index = static_cast<int>(lines_.size());
    for (; next < characters && starts_[static_cast<std::size_t>(next)] < end; ++next) {
      int leading = 0;
      int trailing = 0;
      pango_layout_line_index_to_x(line.line, starts_[static_cast<std::size_t>(next)], FALSE, &leading);
      pango_layout_line_index_to_x(line.line, starts_[static_cast<std::size_t>(next)], TRUE, &trailing);
      boxes_[static_cast<std::size_t>(next)] = {line.left + pixels(std::min(leading, trailing)),
                                                line.left + pixels(std::max(leading, trailing)), index};
    }
    line.end = next;
    lines_.push_back(line);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

void CaptionBodyView::apply(const std::vector<RevealChange>& changes) {
  const int characters = static_cast<int>(levels_.size());
  cairo_region_t* dirty = cairo_region_create();
  for (const RevealChange& change : changes) {
    double left = 0;
    double right = 0;
    int line = -1;
    // One repaint per line the change touches, over the characters it moved.
    const auto flush = [&] {
      if (line < 0) return;
      const Line& l = lines_[static_cast<std::size_t>(line)];
      const int x = static_cast<int>(std::floor(left)) - kInkReach;
      const int y = static_cast<int>(std::floor(l.top)) - kInkReach;
      const cairo_rectangle_int_t rect{x, y, static_cast<int>(std::ceil(right)) + kInkReach - x,
                                       static_cast<int>(std::ceil(l.bottom)) + kInkReach - y};
      cairo_region_union_rectangle(dirty, &rect);
    };
    for (int t = std::max(change.start, 0); t < std::min(change.end, characters); ++t) {
      levels_[static_cast<std::size_t>(t)] = change.to;
      if (width_ < 0) continue;  // not shaped yet: the first draw paints it all
      const Box& box = boxes_[static_cast<std::size_t>(t)];
      if (box.line < 0) continue;
      if (box.line != line) {
        flush();
        line = box.line;
        left = box.left;
        right = box.right;
      }
      left = std::min(left, box.left);
      right = std::max(right, box.right);
    }
    flush();
  }
  if (!cairo_region_is_empty(dirty)) repaint(dirty);
  cairo_region_destroy(dirty);
}

// Paints `dirty` at once, double-buffered, into the body's own window: a
// reveal step needs neither the window's next frame nor the widgets around
// the body. Before the body is on screen the toolkit's own draw paints it.
void CaptionBodyView::repaint(const cairo_region_t* dirty) {
  GdkWindow* window = gtk_widget_get_window(area_);
  if (window == nullptr || !gtk_widget_is_drawable(area_) || !gdk_window_has_native(window) || width_ < 0) {
    gtk_widget_queue_draw_region(area_, dirty);
    return;
  }
  GdkDrawingContext* context = gdk_window_begin_draw_frame(window, dirty);
  cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
  draw(cr);
  gdk_window_end_draw_frame(window, context);
}

// One line with each run of characters at one level in that level's colour:
// the whole line at once when it has one visible level, else once per run,
// clipped to the run's characters. Level 0 is the background's colour and
// is not drawn.
void CaptionBodyView::draw_line(cairo_t* cr, const Line& line) const {
  const auto level = [&](int t) { return levels_[static_cast<std::size_t>(t)]; };
  const auto show = [&](int lvl) {
    set_color(cr, reveal_color(lvl));
    cairo_move_to(cr, line.left, line.baseline);
    pango_cairo_show_layout_line(cr, line.line);
  };
  if (line.first == line.end) return;
  const int first = level(line.first);
  const bool uniform =
      std::all_of(levels_.begin() + line.first, levels_.begin() + line.end, [&](int l) { return l == first; });
  if (uniform) {
    if (first != 0) show(first);
    return;
  }
  const double top = line.top - kInkReach;
  const double height = line.bottom - line.top + 2 * kInkReach;
  for (int from = line.first; from < line.end;) {
    const int lvl = level(from);
    double left = boxes_[static_cast<std::size_t>(from)].left;
    double right = boxes_[static_cast<std::size_t>(from)].right;
    int to = from + 1;
    for (; to < line.end && level(to) == lvl; ++to) {
      left = std::min(left, boxes_[static_cast<std::size_t>(to)].left);
      right = std::max(right, boxes_[static_cast<std::size_t>(to)].right);
    }
    if (lvl != 0) {
      // A run at either end of the line keeps the ink its glyphs reach out.
      if (left <= line.left) left = line.left - kInkReach;
      if (right >= line.right) right = line.right + kInkReach;
      cairo_save(cr);
      cairo_rectangle(cr, left, top, right - left, height);
      cairo_clip(cr);
      show(lvl);
      cairo_restore(cr);
    }
    from = to;
  }
}

void CaptionBodyView::draw(cairo_t* cr) {
  shape(wrap_width(gtk_widget_get_allocated_width(area_)));
  set_color(cr, kBackground);
  cairo_paint(cr);
  double clip_top = 0;
  double clip_bottom = 0;
  double x1 = 0;
  double x2 = 0;
  cairo_clip_extents(cr, &x1, &clip_top, &x2, &clip_bottom);
  for (const Line& line : lines_) {
    if (line.bottom + kInkReach <= clip_top || line.top - kInkReach >= clip_bottom) continue;
    draw_line(cr, line);
  }
}

gboolean CaptionBodyView::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<CaptionBodyView*>(self)->draw(cr);
  return TRUE;
}

// A window of its own on the display, so that a reveal step paints into it
// directly.
void CaptionBodyView::on_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_ensure_native(window);
}

// The scroll bar can take its width from the body after the window was laid
// out: the text is shaped again at the width the body got.
void CaptionBodyView::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto& view = *static_cast<CaptionBodyView*>(self);
  if (wrap_width(allocation->width) != view.width_) view.fit(allocation->width);
}

}  // namespace vurn::platform::native::popup
