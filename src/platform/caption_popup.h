#pragma once
// The caption popup: the spoken job's title and text shown on screen while
// it plays. This desktop has no caption window of its own; the shown caption
// is a process-wide record that the popup's readers see. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::platform {

struct ShownCaption {
  std::string job_id;
  std::string title;
  std::string text;
  bool finished = false;  // ran its time; the window counts down to dismissal
};

// Shows a caption; false when it cannot be shown. This desktop has no
// caption window yet, so nothing is ever shown.
bool show_caption(const std::string& key_source, const std::string& title, const std::string& text,
                  bool auto_dismiss, const std::optional<std::string>& footer, bool reminder,
                  std::uint32_t duration_ms);
// Clears the shown caption (nothing shown is fine).
void hide_caption();
// Marks the shown caption of this key source finished.
void finish_caption(const std::string& key_source);
// The caption on screen, if any.
std::optional<ShownCaption> shown_caption();

}  // namespace vurn::platform
