#pragma once
// The service's record of the caption on screen: at most one per process,
// tied to the popup by a random caption id, so that a report about an older
// caption never matches a newer one. Thread-safe (the caption lock is held
// only to copy the record; the popup is called without it).
//
//   if (show_caption(job.id, title, text, true, std::nullopt, false, 1000)) ...
//   finish_caption(job.id);                       // the window counts down
//   if (auto key = take_caption(id_from_popup)) ...

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::platform {

struct CaptionRecord {
  std::string key;         // the caller's key (a job id)
  std::string caption_id;  // the key the popup knows: a version 4 UUID
  bool finished = false;   // shown with auto-dismiss, or finished since
};

// True when the popup took the caption; otherwise no record stays.
bool show_caption(const std::string& key, const std::string& title, const std::string& text, bool auto_dismiss,
                  const std::optional<std::string>& subtitle, bool reminder, std::uint64_t auto_dismiss_ms);
// Forgets the record and hides the window (its "dismissed" then matches nothing).
void hide_caption();
// The key of the record with this caption id, which is removed; none
// (record unchanged) when another or no caption is recorded.
std::optional<std::string> take_caption(const std::string& caption_id);
// Marks the caption of this key finished and starts the window's countdown.
void finish_caption(const std::string& key);
// A caption is recorded and finished.
bool caption_finished();
// The record, if any.
std::optional<CaptionRecord> current_caption();

}  // namespace vurn::platform
