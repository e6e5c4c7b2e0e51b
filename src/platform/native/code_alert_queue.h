#pragma once
// The verification-code alert's queue and arithmetic, apart from any
// window: at most eight waiting alerts, the choice of the next one to show,
// the alert's place in a work area and its timer intervals. Codes are wiped
// whenever an entry is dropped. Not thread-safe: the popup lock guards it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/native/caption_model.h"

namespace vurn::platform::native {

struct CodeAlertEntry {
  std::string id;
  std::string source;
  std::string description;
  std::string code;
  std::int64_t expires_at_ms = 0;
};

inline constexpr std::size_t kCodeAlertQueueLimit = 8;
inline constexpr std::int64_t kAlertShortestMs = 1000;
inline constexpr std::int64_t kAlertLongestMs = 600000;

// Whether the id names an SMS code ("sms:" prefix).
bool is_sms_alert(const std::string& id);

class CodeAlertQueue {
 public:
  CodeAlertQueue() = default;
  CodeAlertQueue(const CodeAlertQueue&) = delete;
  CodeAlertQueue& operator=(const CodeAlertQueue&) = delete;
  ~CodeAlertQueue() { clear(); }

  // Removes a queued entry of the same id, drops the oldest while eight or
  // more wait, then appends.
  void push(CodeAlertEntry entry);
  // Takes entries from the front until one has a code, has not expired and
  // is no SMS code while those are refused; the others are dropped.
  std::optional<CodeAlertEntry> take_next(std::int64_t now_ms, bool sms_allowed);
  void clear();
  std::size_t size() const { return entries_.size(); }
  const std::deque<CodeAlertEntry>& entries() const { return entries_; }

 private:
  std::deque<CodeAlertEntry> entries_;
};

// Overwrites every text of the entry.
void wipe(CodeAlertEntry& entry);

// The alert's rectangle in the work area: at most 384 wide, 204 high, at
// the top right.
PopupRect code_alert_rect(const PopupRect& work_area);

// A one-shot timer interval for a time `remaining_ms` away: 1 s to 10 min.
std::int64_t alert_interval_ms(std::int64_t remaining_ms);

}  // namespace vurn::platform::native
