#include "platform/popups/caption_body_view.h"

#include <X11/extensions/Xrender.h>
#include <cairo-xlib-xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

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

// The level drawn in the label text colour: the text fully revealed.
constexpr int kFullLevel = 16;

// The background's colour for the display's own fills.
constexpr XRenderColor kBackgroundFill{static_cast<unsigned short>(kBackground.red * 257),
                                       static_cast<unsigned short>(kBackground.green * 257),
                                       static_cast<unsigned short>(kBackground.blue * 257), 0xffff};

void destroy_surface(cairo_surface_t*& surface) {
  if (surface != nullptr) cairo_surface_destroy(surface);
  surface = nullptr;
}

}  // namespace

CaptionBodyView::~CaptionBodyView() {
  drop_ink();
  drop_window_surfaces();
  if (display_ != nullptr) {
    for (unsigned long fill : level_shares_) {
      if (fill != 0) XRenderFreePicture(display_, fill);
    }
  }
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
  drop_ink();
  // Every character starts at the background's colour: the body is cleared
  // at once where it is on screen, else by its next draw.
  if (ensure_window_surfaces()) {
    XRenderPictureAttributes unclipped{};
    unclipped.clip_mask = None;
    XRenderChangePicture(display_, window_picture_, CPClipMask, &unclipped);
    XRenderFillRectangle(display_, PictOpSrc, window_picture_, &kBackgroundFill, 0, 0,
                         static_cast<unsigned>(surface_width_), static_cast<unsigned>(surface_height_));
  } else {
    gtk_widget_queue_draw(area_);
  }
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
  drop_ink();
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

// Paints `dirty` at once into the body's own window: the background and
// each run's share of the revealed text are laid on a pixmap kept for the
// purpose, which is copied to the window, all by the display itself. A
// reveal step so needs neither the window's next frame nor the widgets
// around the body. Before the body is on screen the toolkit's draw paints it.
void CaptionBodyView::repaint(const cairo_region_t* dirty) {
  if (width_ < 0 || !ensure_window_surfaces() || ink() == nullptr || ink_picture_ == 0) {
    gtk_widget_queue_draw_region(area_, dirty);
    return;
  }
  const int count = cairo_region_num_rectangles(dirty);
  if (count == 0) return;
  std::vector<XRectangle> rects(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r{};
    cairo_region_get_rectangle(dirty, i, &r);
    rects[static_cast<std::size_t>(i)] = {static_cast<short>(std::clamp(r.x, -32768, 32767)),
                                          static_cast<short>(std::clamp(r.y, -32768, 32767)),
                                          static_cast<unsigned short>(std::clamp(r.width, 0, 65535)),
                                          static_cast<unsigned short>(std::clamp(r.height, 0, 65535))};
  }
  cairo_rectangle_int_t box{};
  cairo_region_get_extents(dirty, &box);
  Display* display = display_;
  XRenderSetPictureClipRectangles(display, back_picture_, 0, 0, rects.data(), count);
  XRenderSetPictureClipRectangles(display, window_picture_, 0, 0, rects.data(), count);
  XRenderFillRectangles(display, PictOpSrc, back_picture_, &kBackgroundFill, rects.data(), count);
  for (const Line& line : lines_) {
    if (line.bottom + kInkReach <= box.y || line.top - kInkReach >= box.y + box.height) continue;
    each_run(line, [&](int level, const cairo_rectangle_int_t& r) {
      XRenderComposite(display, PictOpOver, ink_picture_, level_share(level), back_picture_, r.x, r.y, 0, 0, r.x,
                       r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    });
  }
  XRenderComposite(display, PictOpSrc, back_picture_, None, window_picture_, box.x, box.y, 0, 0, box.x, box.y,
                   static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
  // The main loop sends it to the display before it waits again.
}

// A mask of the level's share (level / 16); none for the full text.
unsigned long CaptionBodyView::level_share(int level) {
  if (level >= kFullLevel || level <= 0) return None;
  unsigned long& fill = level_shares_[static_cast<std::size_t>(level)];
  if (fill == 0) {
    const XRenderColor share{0, 0, 0, static_cast<unsigned short>(level * 0xffff / kFullLevel)};
    fill = XRenderCreateSolidFill(display_, &share);
  }
  return fill;
}

// The pictures of a direct repaint, made again when the body's window or
// its size changed. False where the body has no window of its own on an X
// display that can be drawn on now.
bool CaptionBodyView::ensure_window_surfaces() {
  GdkWindow* window = gtk_widget_get_window(area_);
  if (window == nullptr || !gtk_widget_is_drawable(area_) || !gdk_window_has_native(window) ||
      !GDK_IS_X11_WINDOW(window)) {
    return false;
  }
  const int w = gdk_window_get_width(window);
  const int h = gdk_window_get_height(window);
  if (w <= 0 || h <= 0) return false;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const unsigned long xid = GDK_WINDOW_XID(window);
  if (window_picture_ != 0 && (xid != target_window_ || display != display_)) drop_window_surfaces();
  if (display_ != nullptr && display != display_) drop_ink();
  if (window_picture_ == 0) {
    XRenderPictFormat* format =
        XRenderFindVisualFormat(display, gdk_x11_visual_get_xvisual(gdk_window_get_visual(window)));
    if (format == nullptr) return false;
    display_ = display;
    window_picture_ = XRenderCreatePicture(display, xid, format, 0, nullptr);
    target_window_ = xid;
  }
  if (back_ == nullptr || w != surface_width_ || h != surface_height_) {
    if (back_picture_ != 0) XRenderFreePicture(display, back_picture_);
    back_picture_ = 0;
    destroy_surface(back_);
    back_ = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, w, h);
    back_picture_ = picture_of(back_);
    if (back_picture_ == 0) {
      drop_window_surfaces();
      return false;
    }
    surface_width_ = w;
    surface_height_ = h;
  }
  return true;
}

// A picture of an X pixmap surface; 0 for any other surface.
unsigned long CaptionBodyView::picture_of(cairo_surface_t* surface) const {
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_XLIB || display_ == nullptr ||
      cairo_xlib_surface_get_display(surface) != display_) {
    return 0;
  }
  XRenderPictFormat* format = cairo_xlib_surface_get_xrender_format(surface);
  if (format == nullptr) {
    format = XRenderFindVisualFormat(display_, cairo_xlib_surface_get_visual(surface));
  }
  if (format == nullptr) return 0;
  return XRenderCreatePicture(display_, cairo_xlib_surface_get_drawable(surface), format, 0, nullptr);
}

void CaptionBodyView::drop_window_surfaces() {
  if (display_ != nullptr) {
    if (back_picture_ != 0) XRenderFreePicture(display_, back_picture_);
    if (window_picture_ != 0) XRenderFreePicture(display_, window_picture_);
  }
  back_picture_ = 0;
  window_picture_ = 0;
  destroy_surface(back_);
  target_window_ = 0;
  surface_width_ = 0;
  surface_height_ = 0;
}

// The text fully revealed on the background, drawn once per text and width
// on the display's side; null when the body has no window yet.
cairo_surface_t* CaptionBodyView::ink() {
  if (ink_ != nullptr || width_ < 0) return ink_;
  GdkWindow* window = gtk_widget_get_window(area_);
  if (window == nullptr) return nullptr;
  const int w = std::max(gtk_widget_get_allocated_width(area_), 1);
  const int h = std::max({gtk_widget_get_allocated_height(area_), height_, 1});
  cairo_surface_t* surface = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  set_color(cr, kBackground);
  cairo_paint(cr);
  set_color(cr, reveal_color(kFullLevel));
  for (const Line& line : lines_) {
    cairo_move_to(cr, line.left, line.baseline);
    pango_cairo_show_layout_line(cr, line.line);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  ink_ = surface;
  ink_picture_ = picture_of(ink_);
  return ink_;
}

void CaptionBodyView::drop_ink() {
  if (ink_picture_ != 0 && display_ != nullptr) XRenderFreePicture(display_, ink_picture_);
  ink_picture_ = 0;
  destroy_surface(ink_);
}

// Each run of the line's characters at one visible level, with the
// rectangle it owns: its characters across, the line's band down (the first
// and last lines reach out for their glyphs' ink, and so does a run at
// either end of a line). A line at one level is one run.
void CaptionBodyView::each_run(const Line& line,
                               const std::function<void(int level, const cairo_rectangle_int_t&)>& paint) const {
  if (line.first == line.end) return;
  const auto level = [&](int t) { return levels_[static_cast<std::size_t>(t)]; };
  const int top = static_cast<int>(std::lround(&line == &lines_.front() ? line.top - kInkReach : line.top));
  const int bottom = static_cast<int>(std::lround(&line == &lines_.back() ? line.bottom + kInkReach : line.bottom));
  const auto emit = [&](int lvl, double left, double right) {
    const int x = static_cast<int>(std::lround(left));
    const int x_end = static_cast<int>(std::lround(right));
    if (x_end > x && bottom > top) paint(lvl, cairo_rectangle_int_t{x, top, x_end - x, bottom - top});
  };
  const double line_left = line.left - kInkReach;
  const double line_right = line.right + kInkReach;
  const int first = level(line.first);
  const bool uniform =
      std::all_of(levels_.begin() + line.first, levels_.begin() + line.end, [&](int l) { return l == first; });
  if (uniform) {
    if (first != 0) emit(first, line_left, line_right);
    return;
  }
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
      if (left <= line.left) left = line_left;
      if (right >= line.right) right = line_right;
      emit(lvl, left, right);
    }
    from = to;
  }
}

// The toolkit's draw: the same runs as a direct repaint, through cairo;
// without the revealed text, each run's glyphs in its level's colour.
void CaptionBodyView::draw(cairo_t* cr) {
  shape(wrap_width(gtk_widget_get_allocated_width(area_)));
  set_color(cr, kBackground);
  cairo_paint(cr);
  double clip_top = 0;
  double clip_bottom = 0;
  double x1 = 0;
  double x2 = 0;
  cairo_clip_extents(cr, &x1, &clip_top, &x2, &clip_bottom);
  cairo_surface_t* const text = ink();
  for (const Line& line : lines_) {
    if (line.bottom + kInkReach <= clip_top || line.top - kInkReach >= clip_bottom) continue;
    each_run(line, [&](int level, const cairo_rectangle_int_t& r) {
      cairo_save(cr);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_clip(cr);
      if (text != nullptr) {
        cairo_set_source_surface(cr, text, 0, 0);
        if (level >= kFullLevel) {
          cairo_paint(cr);
        } else {
          cairo_paint_with_alpha(cr, static_cast<double>(level) / kFullLevel);
        }
      } else {
        set_color(cr, reveal_color(level));
        cairo_move_to(cr, line.left, line.baseline);
        pango_cairo_show_layout_line(cr, line.line);
      }
      cairo_restore(cr);
    });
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
