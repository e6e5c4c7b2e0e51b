#pragma once
// The caption's body: its text shaped once per text and width on a drawing
// area, each character painted in the colour of its reveal level. A step of
// the reveal repaints only the characters it moved, at once and into the
// body's own window, and shapes nothing.
// Every call runs on the popup thread.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/native/caption_model.h"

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
  void draw(cairo_t* cr);
  void draw_line(cairo_t* cr, const Line& line) const;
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
};

}  // namespace vurn::platform::native::popup
