#include "platform/caption_popup.h"

#include <mutex>

#include "platform/native/popup.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform {
namespace {

struct CaptionSlot {
  std::mutex lock;
  std::optional<CaptionRecord> record;
};

CaptionSlot& slot() {
  static CaptionSlot* caption = new CaptionSlot();  // popup reports may come during exit
  return *caption;
}

bool has_zero(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

bool show_caption(const std::string& key, const std::string& title, const std::string& text, bool auto_dismiss,
                  const std::optional<std::string>& subtitle, bool reminder, std::uint64_t auto_dismiss_ms) {
  auto caption_id = random_uuid_v4();
  if (!caption_id) return false;
  {
    std::lock_guard held(slot().lock);
    slot().record = CaptionRecord{key, *caption_id, auto_dismiss};
  }
  if (has_zero(*caption_id) || has_zero(title) || has_zero(text) || (subtitle && has_zero(*subtitle))) {
    (void)take_caption(*caption_id);
    return false;
  }
  const int shown = vurn_win_caption_show(caption_id->c_str(), title.c_str(), text.c_str(), auto_dismiss ? 1 : 0,
                                          subtitle ? subtitle->c_str() : nullptr, reminder ? 1 : 0, auto_dismiss_ms);
  if (shown == 1) return true;
  (void)take_caption(*caption_id);
  return false;
}

void hide_caption() {
  {
    std::lock_guard held(slot().lock);
    slot().record.reset();
  }
  vurn_win_caption_hide();
}

std::optional<std::string> take_caption(const std::string& caption_id) {
  std::lock_guard held(slot().lock);
  if (!slot().record || slot().record->caption_id != caption_id) return std::nullopt;
  std::string key = std::move(slot().record->key);
  slot().record.reset();
  return key;
}

void finish_caption(const std::string& key) {
  std::string caption_id;
  {
    std::lock_guard held(slot().lock);
    if (!slot().record || slot().record->key != key) return;
    slot().record->finished = true;
    caption_id = slot().record->caption_id;
  }
  if (!has_zero(caption_id)) vurn_win_caption_finish(caption_id.c_str());
}

bool caption_finished() {
  std::lock_guard held(slot().lock);
  return slot().record && slot().record->finished;
}

std::optional<CaptionRecord> current_caption() {
  std::lock_guard held(slot().lock);
  return slot().record;
}

}  // namespace vurn::platform
