#include "platform/native/code_alert_queue.h"

#include <algorithm>

#include "platform/protection/secure_wipe.h"

namespace vurn::platform::native {

bool is_sms_alert(const std::string& id) { return id.starts_with("sms:"); }

void wipe(CodeAlertEntry& entry) {
  secure_wipe(entry.code);
  secure_wipe(entry.source);
  secure_wipe(entry.description);
}

void CodeAlertQueue::push(CodeAlertEntry entry) {
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const CodeAlertEntry& queued) { return queued.id == entry.id; });
  if (same != entries_.end()) {
    wipe(*same);
    entries_.erase(same);
  }
  while (entries_.size() >= kCodeAlertQueueLimit) {
    wipe(entries_.front());
    entries_.pop_front();
  }
  entries_.push_back(std::move(entry));
}

std::optional<CodeAlertEntry> CodeAlertQueue::take_next(std::int64_t now_ms, bool sms_allowed) {
  while (!entries_.empty()) {
    CodeAlertEntry& front = entries_.front();
    std::optional<CodeAlertEntry> out;
    if (!front.code.empty() && front.expires_at_ms > now_ms && (sms_allowed || !is_sms_alert(front.id))) {
      out = std::move(front);
    }
    wipe(front);  // a moved-from short text keeps its bytes
    entries_.pop_front();
    if (out) return out;
  }
  return std::nullopt;
}

void CodeAlertQueue::clear() {
  for (CodeAlertEntry& entry : entries_) wipe(entry);
  entries_.clear();
}

PopupRect code_alert_rect(const PopupRect& work_area) {
  const int width = std::clamp(work_area.width() - 32, 260, 384);
  const int x = work_area.right - width - 16;
  const int y = work_area.top + 16;
  return {x, y, x + width, y + 204};
}

std::int64_t alert_interval_ms(std::int64_t remaining_ms) {
  return std::clamp(remaining_ms, kAlertShortestMs, kAlertLongestMs);
}

}  // namespace vurn::platform::native
