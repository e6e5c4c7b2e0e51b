#pragma once
// The caption's body: its text shaped once per text and width on a drawing
// area, each character painted in the colour of its reveal level. The text
// is drawn once, fully revealed, into a surface on the display; a level is
// that surface laid over the background at the level's share. A step of the
// reveal repaints only the characters it moved, at once and into the body's
// own window, and shapes and draws no glyph.
// Every call runs on the popup thread.

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/native/caption_model.h"

struct _XDisplay;

namespace vurn::platform::native::popup {

class CaptionBodyView {
 public:
  CaptionBodyView() = default;
  CaptionBodyView(const CaptionBodyView&) = delete;
  CaptionBodyView& operator=(const CaptionBodyView&) = delete;
  ~CaptionBodyView();

  // The drawing area, made once; it lives as long as the container it is
  // added to, which must outlive this view's use.
  GtkWidget* create();
  GtkWidget* widget() const { return area_; }

  // A new text, every character at level 0 (the background's colour).
  void set_text(const CaptionBody& body);
  // The text's height in pixels when wrapped at `width`.
  int height_at(int width);
  // Shapes the text for a body `width` wide and asks for the text's height.
  void fit(int width);
  // Moves the characters of `changes` to their new levels and repaints them.
  void apply(const std::vector<RevealChange>& changes);

 private:
  struct Line {
    PangoLayoutLine* line = nullptr;
    int first = 0;  // the characters [first, end) laid out on the line
    int end = 0;
    double left = 0;  // the line's logical rectangle and baseline, pixels
    double right = 0;
    double top = 0;
    double bottom = 0;
    double baseline = 0;
  };
  struct Box {
    double left = 0;
    double right = 0;
    int line = -1;  // -1: a paragraph's break, laid out on no line
  };

  void shape(int width);
  void repaint(const cairo_region_t* dirty);
  bool ensure_window_surfaces();
  unsigned long picture_of(cairo_surface_t* surface) const;
  unsigned long level_share(int level);
  cairo_surface_t* ink();
  void drop_ink();
  void drop_window_surfaces();
  void draw(cairo_t* cr);
  void each_run(const Line& line, const std::function<void(int level, const cairo_rectangle_int_t&)>& paint) const;
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer);

  GtkWidget* area_ = nullptr;
  PangoLayout* layout_ = nullptr;
  int width_ = -1;  // the width the layout is shaped at; -1: not shaped
  int height_ = 0;
  std::string text_;
  std::vector<int> starts_;  // each character's byte offset, then the text's size
  std::vector<int> levels_;  // each character's level, 0..16
  std::vector<Line> lines_;
  std::vector<Box> boxes_;  // per character, at the shaped width
  // The direct repaint's objects on the display (X resource ids, 0 for none).
  _XDisplay* display_ = nullptr;
  cairo_surface_t* ink_ = nullptr;  // the text fully revealed on the background, at the shaped width
  unsigned long ink_picture_ = 0;
  cairo_surface_t* back_ = nullptr;  // where a repaint is put together before it is copied to the window
  unsigned long back_picture_ = 0;
  unsigned long window_picture_ = 0;  // the body's own window
  unsigned long target_window_ = 0;
  int surface_width_ = 0;  // the size `back_` was made for
  int surface_height_ = 0;
  std::array<unsigned long, 16> level_shares_{};  // masks of level / 16, made when first used
};

}  // namespace vurn::platform::native::popup
